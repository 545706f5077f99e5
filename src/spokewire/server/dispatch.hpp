#pragma once
// Carrying out one of the game's messages.

#include <chrono>
#include <memory>
#include <string>

#include "central/central.hpp"
#include "runtime/queue.hpp"
#include "runtime/recent_log.hpp"
#include "spokewire/bridge/scan_task.hpp"
#include "spokewire/bridge/state.hpp"
#include "spokewire/server/state_watch.hpp"

namespace spokewire {

// What one game's messages act on; owned by its session.
struct SessionContext {
  SharedState state;
  rt::QueueSender<std::string> replies;  // replies meant for this game alone
  std::shared_ptr<central::Central> central;
  std::chrono::milliseconds scan_duration = default_scan_duration;
  rt::log::LogWatch log_watch{};  // started by "watch_log"; the session forwards its lines
  StateWatch state_watch{};       // started by "watch_state"
};

// Reads one inbound text and carries it out to completion. A text that is
// not a message gets a "bad message: ..." error on the replies queue and
// changes nothing else. "scan" only starts the scan task.
rt::Task<void> dispatch(std::string text, SessionContext& session);

}  // namespace spokewire
