#include "spokewire/server/state_watch.hpp"

#include <utility>

namespace spokewire {

void StateWatch::set_waker(rt::Wakeable& waker) {
  waker_ = &waker;
  if (feed_) feed_->set_waker(waker);
}

void StateWatch::start(rt::WatchReceiver<StateText> feed) {
  if (!feed_) {
    feed_.emplace(std::move(feed));
    if (waker_) feed_->set_waker(*waker_);
  }
  owed_ = true;
}

bool StateWatch::ready() const { return feed_ && (owed_ || feed_->has_changed()); }

StateText StateWatch::try_receive() {
  if (!ready()) return {};
  owed_ = false;
  feed_->mark_seen();
  return feed_->borrow();
}

}  // namespace spokewire
