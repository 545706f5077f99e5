#pragma once
// Which quantities come from a source that has gone silent: a trainer or
// sensor that stops sending keeps its link for a while, and its last values
// (or the zero a silent meter reads) must not pass for live ones.

#include <chrono>
#include <optional>

#include "runtime/asio.hpp"
#include "spokewire/protocol/state_text.hpp"

namespace spokewire {

inline constexpr std::chrono::seconds silent_source_after{3};

// When the chosen source of each quantity last sent data. Unset for a
// quantity without a connected source, and for a source that does not tell
// (the simulated ones, which never fall silent).
struct LastHeard {
  std::optional<rt::Clock::time_point> power;
  std::optional<rt::Clock::time_point> cadence;
  std::optional<rt::Clock::time_point> heart_rate;
  std::optional<rt::Clock::time_point> speed;
};

StaleQuantities stale_quantities(const LastHeard& heard, rt::Clock::time_point now);

}  // namespace spokewire
