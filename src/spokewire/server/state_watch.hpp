#pragma once
// One game's view of the bridge's state: idle until the game sends
// "watch_state", then ready with the current "state" text at once and with
// the newest one after every change. A watcher that is busy for a while
// gets only the newest text, never a queue of stale ones; and it gets at
// most four a second, however often any game changes the state or asks
// for it again: what comes sooner waits and is told as the newest then.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/steady_timer.hpp>

#include "runtime/asio.hpp"
#include "runtime/watch.hpp"
#include "runtime/wakeable.hpp"
#include "spokewire/bridge/state_feed.hpp"

namespace spokewire {

class StateWatch {
 public:
  using Now = std::function<rt::Clock::time_point()>;

  explicit StateWatch(Now now = rt::Clock::now) : now_(std::move(now)) {}

  // The writer's call; it is registered once the watch starts.
  void set_waker(rt::Wakeable& waker);
  // Starts watching, or sends the current state again.
  void start(rt::WatchReceiver<StateText> feed);

  // Ready only once the pause after the last text is over; a text that
  // waits for it wakes the writer when it is.
  bool ready() const;
  StateText try_receive();

 private:
  bool pending() const { return feed_ && (owed_ || feed_->has_changed()); }
  void wake_when_due() const;

  Now now_;
  std::optional<rt::WatchReceiver<StateText>> feed_;
  rt::Wakeable* waker_ = nullptr;
  bool owed_ = false;  // the current state, asked for by "watch_state"
  rt::Clock::time_point next_due_{};
  mutable std::optional<boost::asio::steady_timer> timer_;
  mutable bool armed_ = false;
  std::shared_ptr<char> alive_ = std::make_shared<char>();  // for a timer that fires after the watch is gone
};

}  // namespace spokewire
