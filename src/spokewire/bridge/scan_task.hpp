#pragma once
// The scan a game asked for: runs on its own, so the session goes on
// forwarding telemetry and handling messages meanwhile, and puts its answer
// on that game's outbound queue only.

#include <chrono>
#include <memory>
#include <string>

#include "central/central.hpp"
#include "runtime/asio.hpp"
#include "runtime/queue.hpp"
#include "spokewire/bridge/scans_running.hpp"

namespace spokewire {

inline constexpr std::chrono::milliseconds default_scan_duration{5000};

// Scans, then puts "scan_result" or "error" ("scan failed: ...") on the
// queue, waiting for room. A session that has ended meanwhile takes nothing:
// the answer is dropped without notice. `running` is held until the answer is given.
rt::Task<void> scan_task(std::shared_ptr<central::Central> central, rt::QueueSender<std::string> reply_to,
                         std::chrono::milliseconds duration, ScansRunning::Token running = {});

// Starts scan_task detached; nobody waits for it.
void start_scan(rt::Executor ex, std::shared_ptr<central::Central> central, rt::QueueSender<std::string> reply_to,
                std::chrono::milliseconds duration, ScansRunning::Token running = {});

}  // namespace spokewire
