#pragma once
// The bridge's state as the games may watch it: the latest "state" text,
// published only when it says something new.

#include <memory>
#include <optional>
#include <string>

#include "runtime/watch.hpp"
#include "spokewire/protocol/state_text.hpp"

namespace spokewire {

using StateText = std::shared_ptr<const std::string>;  // shared by every watcher

class StateFeed {
 public:
  StateFeed();

  // Publishes the report's text unless it is the one last published; gives whether it did.
  bool offer(const StateReport& report);
  // A watcher starts having seen the current text.
  rt::WatchReceiver<StateText> subscribe() const { return sender_.subscribe(); }
  // The text last published; null before the first.
  StateText current() const { return sender_.current(); }

 private:
  std::optional<StateReport> last_report_;  // spares building the text when nothing changed
  rt::WatchSender<StateText> sender_;
};

}  // namespace spokewire
