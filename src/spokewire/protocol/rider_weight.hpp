#pragma once
// The rider weights the bridge takes from the game. Outside them a trainer
// would be sent nonsense (a Wahoo trainer's 0.01 kg field holds 0..655.35 kg),
// and no rider weighs less than a child on a balance bike or more than the
// heaviest trainers are built for.

#include <optional>
#include <string>

namespace spokewire {

inline constexpr float lightest_rider_kg = 20.0f;
inline constexpr float heaviest_rider_kg = 300.0f;

// The error the game hears for a weight outside 20..300 kg or not finite,
// naming the weight kept; nothing for a weight in range.
std::optional<std::string> rider_weight_error(float weight_kg, float kept_kg);

}  // namespace spokewire
