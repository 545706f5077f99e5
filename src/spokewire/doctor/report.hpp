#pragma once
// The bug report the status page downloads: a trace that `spokewire trace`
// reads like any other. Its header is the trace's with "report":true; then
// the last ten minutes of events with addresses and names anonymised; then
// one "finding" event per finding of the running bridge's doctor, and one
// "log" event per recent warning or error of the bridge.

#include <string>
#include <vector>

#include "central/trace/recorder.hpp"
#include "runtime/recent_log.hpp"
#include "spokewire/doctor/finding.hpp"

namespace spokewire::doctor {

std::string report_text(const central::trace::Recorder& trace, const Findings& findings,
                        const std::vector<rt::log::Record>& log,
                        rt::Clock::time_point now = rt::Clock::now());

}  // namespace spokewire::doctor
