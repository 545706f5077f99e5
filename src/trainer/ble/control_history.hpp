#pragma once
// What a trainer's control carries from one link to the next. A link that
// drops is no confirmed target: a trainer failing across reconnects keeps
// backing off, the game hears of it within the time it would on one link,
// and not again for a reason it heard about the same target.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "runtime/asio.hpp"
#include "trainer/model/mode.hpp"

namespace trainer::ble {

struct ControlHistory {
  int failures_in_row = 0;
  std::optional<rt::Clock::time_point> failing_since{};
  std::optional<rt::Clock::time_point> unmet_since{};
  std::optional<rt::Clock::time_point> retry_at{};
  std::string last_failure{};
  Mode asked{};                     // the target the rest is about
  std::vector<std::string> told{};  // the reasons the game heard for it

  // The game asked `mode`, while a link carries its asks or not: what it
  // heard before is about another target once it asked one.
  void game_asked(const Mode& mode) {
    if (mode == asked) return;
    told.clear();
    last_failure.clear();
  }
};

}  // namespace trainer::ble
