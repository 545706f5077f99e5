#pragma once
// The game's side of a ride: targets (ERG, grade) and rider weights at
// random times, with the patterns a game produces: the same target again,
// back to the one before (A-B-A, as power matching does), bursts of one
// target sent again several times a second.

#include <optional>
#include <vector>

#include "sim_clock.hpp"
#include "sim_random.hpp"
#include "trainer/model/mode.hpp"

namespace control_sim {

struct GameCommand {
  std::optional<trainer::Mode> mode;  // else a weight
  float weight_kg = 0.0f;
};

class Ride {
 public:
  Ride(Random& random, Time start);

  Time next_at() const { return next_at_; }
  // The command due at next_at(); draws the one after.
  GameCommand take(Random& random);

 private:
  trainer::Mode draw_target(Random& random) const;
  void schedule_next(Random& random);

  Time next_at_;
  std::vector<trainer::Mode> sent_;  // newest last
  // A burst sends this target every `burst_gap_` until `burst_until_`.
  std::optional<trainer::Mode> burst_;
  Duration burst_gap_{};
  Time burst_until_{};
};

}  // namespace control_sim
