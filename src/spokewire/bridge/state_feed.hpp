#pragma once
// The bridge's state as the games may watch it: the latest "state" text,
// published only when the state differs from the last one published.

#include <memory>
#include <string>

#include "runtime/watch.hpp"
#include "spokewire/protocol/state_text.hpp"

namespace spokewire {

struct StateMessage {
  StateReport report;
  std::shared_ptr<const std::string> text;  // shared by every watcher
};

class StateFeed {
 public:
  StateFeed();

  // Publishes the report unless it is the one last published; gives whether it did.
  bool offer(const StateReport& report);
  // A watcher starts having seen the current report.
  rt::WatchReceiver<StateMessage> subscribe() const { return sender_.subscribe(); }

 private:
  rt::WatchSender<StateMessage> sender_;
};

}  // namespace spokewire
