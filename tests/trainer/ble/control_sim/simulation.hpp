#pragma once
// One seeded run: a ride of the game against a simulated trainer through the
// real control session, with faults, on the simulated clock, checked after
// every event.

#include <cstdint>
#include <set>
#include <string>

#include "sim_clock.hpp"

namespace control_sim {

struct RunSettings {
  std::uint64_t seed = 1;
  Duration length = std::chrono::hours(1);
  std::size_t events_shown = 60;
  // Rides on to the end after a violation: measures the speed of a session
  // that breaks an invariant early.
  bool run_through = false;
  // Every invariant fails the run, the open ones too.
};

struct RunResult {
  bool ok = true;
  std::string report;  // on a violation: the seed, the invariant, the events that lead to it
  std::uint64_t events = 0;
};

RunResult run(const RunSettings& settings);

}  // namespace control_sim
