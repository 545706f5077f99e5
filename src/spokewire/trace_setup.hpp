#pragma once
// The trace from start-up: always kept in memory, also written to the file
// the rider named with --record.

#include <memory>

#include "central/central.hpp"
#include "central/trace/recorder.hpp"
#include "runtime/result.hpp"
#include "spokewire/args.hpp"

namespace spokewire {

// The backend as SPOKEWIRE_BLE names it ("system" when unset).
std::string backend_name();

rt::Result<central::trace::RecorderPtr> start_trace(const Args& args);

// The central whose every call the trace records.
std::shared_ptr<central::Central> traced(std::shared_ptr<central::Central> central,
                                         central::trace::RecorderPtr recorder);

}  // namespace spokewire
