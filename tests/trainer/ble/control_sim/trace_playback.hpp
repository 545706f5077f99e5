#pragma once
// A rider's trace as a regression case: the control session rides the
// trace's game messages against the trace's trainer, played back as a fixed
// schedule on the simulated clock, and every invariant of the seeded rides
// is checked after every event.

#include <string>

#include "simulation.hpp"
#include "trace_schedule.hpp"

namespace control_sim {

struct TraceRunSettings {
  std::string source;  // the trace's file, named in the report
  std::size_t events_shown = 60;
  bool show = false;    // prints the events played even when every invariant held
};

// After the trace's last line the trainer goes on as it last did for this
// long, so that the rules about settling after the last fault have their say.
inline constexpr Duration trace_tail = std::chrono::seconds(35);

RunResult run_trace(const TraceSchedule& schedule, const TraceRunSettings& settings);

// `control_sim --trace FILE`: reads the trace, plays it, prints the report
// (a violation with its events) and gives the
// exit status: 0 when every invariant held, 1 when one broke, 2 when the
// file is not a trace with control writes.
int play_trace_file(const TraceRunSettings& settings);

}  // namespace control_sim
