#pragma once
// One game's view of the bridge's state: idle until the game sends
// "watch_state", then ready with the current "state" text at once and with
// the newest one after every change. A watcher that is busy for a while
// gets only the newest text, never a queue of stale ones.

#include <memory>
#include <optional>
#include <string>

#include "runtime/watch.hpp"
#include "runtime/wakeable.hpp"
#include "spokewire/bridge/state_feed.hpp"

namespace spokewire {

class StateWatch {
 public:
  // The writer's call; it is registered once the watch starts.
  void set_waker(rt::Wakeable& waker);
  // Starts watching, or sends the current state again.
  void start(rt::WatchReceiver<StateText> feed);

  bool ready() const;
  StateText try_receive();

 private:
  std::optional<rt::WatchReceiver<StateText>> feed_;
  rt::Wakeable* waker_ = nullptr;
  bool owed_ = false;  // the current state, asked for by "watch_state"
};

}  // namespace spokewire
