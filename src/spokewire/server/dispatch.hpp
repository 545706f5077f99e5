#pragma once
// Carrying out one of the game's messages.

#include <functional>
#include <memory>
#include <string>

#include "central/trace/recorder.hpp"
#include "runtime/queue.hpp"
#include "spokewire/bridge/shared_scan.hpp"
#include "spokewire/bridge/state.hpp"
#include "spokewire/bridge/state_feed.hpp"
#include "spokewire/server/repeat_log.hpp"

namespace spokewire {

// What one game's messages act on; owned by its session.
struct SessionContext {
  SharedState state;
  rt::QueueSender<std::string> replies;  // replies meant for this game alone
  std::shared_ptr<SharedScan> scans;
  std::shared_ptr<ScanReplies> scan_replies{};  // made at this game's first "scan"
  std::function<void()> watch_log{};  // "watch_log": this game's writer starts forwarding the log
  // "watch_state": this game's writer starts sending the state
  std::function<void(rt::WatchReceiver<StateText>)> watch_state{};
  central::trace::RecorderPtr trace{};  // null when nothing records the game link
  bool own_page = false;  // the bridge's own status page, which the trace tells apart from a game
  std::shared_ptr<RepeatLog> log = std::make_shared<RepeatLog>();  // lines a game can cause at will
};

// Reads one inbound text and carries it out to completion. A text that is
// not a message gets a "bad message: ..." error on the replies queue and
// changes nothing else. "scan" only asks the shared scan for an answer.
rt::Task<void> dispatch(std::string text, SessionContext& session);

}  // namespace spokewire
