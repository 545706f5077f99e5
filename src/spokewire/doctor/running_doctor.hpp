#pragma once
// The doctor of the running bridge, for the status page and its report: the
// Bluetooth checks of --doctor on the bridge's own central (without a scan
// of its own, so the bridge's scans and connections go on undisturbed), the
// port it listens on, and what the in-memory trace's last ten minutes say of
// the ride and the game.

#include <cstdint>

#include "central/central.hpp"
#include "central/trace/recorder.hpp"
#include "spokewire/doctor/finding.hpp"

namespace spokewire::doctor {

rt::Task<Findings> running_bridge_findings(central::Central& central, const central::trace::Recorder& trace,
                                           std::uint16_t port);

}  // namespace spokewire::doctor
