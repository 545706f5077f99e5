#pragma once
// What the last minutes of a ride say, from a trace: each device's
// notification rate and gaps, the trainer's answer times against 0.5 s,
// control losses, and the game's connection. The bridge's in-memory trace
// gives the last ten minutes; a trace file gives its whole ride.

#include "central/trace/recorder.hpp"
#include "spokewire/diagnosis/timeline.hpp"
#include "spokewire/doctor/finding.hpp"

namespace spokewire::doctor {

// A trainer should answer a control write within this.
inline constexpr std::int64_t answer_limit_ms = 500;
// Below this a connected device is too slow for the game's four ticks a second to show it live.
inline constexpr double slowest_rate_hz = 0.8;

Findings ride_findings(const diagnosis::Timeline& timeline);
Finding game_finding(const diagnosis::Timeline& timeline);

// The ride's and the game's findings from the bridge's own trace (the last
// ten minutes in memory): what the status page's doctor adds to the checks
// of --doctor.
Findings recent_ride_findings(const central::trace::Recorder& trace);

}  // namespace spokewire::doctor
