#include "spokewire/server/state_watch.hpp"

#include <utility>

#include "runtime/limits.hpp"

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

bool StateWatch::ready() const {
  if (!pending()) return false;
  if (now_() >= next_due_) return true;
  wake_when_due();
  return false;
}

StateText StateWatch::try_receive() {
  if (!ready()) return {};
  owed_ = false;
  next_due_ = now_() + rt::limits::state_interval;
  feed_->mark_seen();
  return feed_->borrow();
}

void StateWatch::wake_when_due() const {
  if (armed_ || !waker_) return;
  if (!timer_) timer_.emplace(waker_->executor());
  armed_ = true;
  timer_->expires_at(next_due_);
  timer_->async_wait([this, alive = std::weak_ptr<char>(alive_)](const boost::system::error_code&) {
    if (!alive.lock()) return;
    armed_ = false;
    if (pending()) waker_->notify();
  });
}

}  // namespace spokewire
