#pragma once
// A single deadline that can be moved or cleared at any time: ready once the
// deadline has passed. A selecting task registers its waker and is woken when
// the deadline comes.

#include <memory>
#include <optional>

#include "runtime/asio.hpp"
#include "runtime/wait_list.hpp"

namespace rt {

class Alarm {
 public:
  explicit Alarm(Executor ex) : timer_(std::make_shared<Timer>(std::move(ex))) {}
  Alarm(const Alarm&) = delete;
  Alarm& operator=(const Alarm&) = delete;

  // Moves the timer too, so a registered waiter is woken at the new deadline.
  void set(std::optional<Clock::time_point> at) {
    at_ = at;
    arm();
  }
  bool ready() const { return at_ && Clock::now() >= *at_; }

  // A selecting task is woken when the deadline comes.
  void set_waker(Wakeable& waker) { timer_->waiters.add(waker); }

  // Waits for the deadline; with none set, until one is set and has passed.
  Task<void> wait();

 private:
  // Shared with the timer's handler, which may run after the alarm is gone.
  struct Timer {
    explicit Timer(Executor ex) : timer(std::move(ex)) {}
    asio::steady_timer timer;
    std::optional<Clock::time_point> armed_for;
    WaitList<> waiters;
  };

  void arm() {
    if (timer_->armed_for == at_) return;
    timer_->armed_for = at_;
    if (!at_) {
      timer_->timer.cancel();
      return;
    }
    timer_->timer.expires_at(*at_);
    timer_->timer.async_wait([weak = std::weak_ptr<Timer>(timer_), at = *at_](boost::system::error_code ec) {
      auto timer = weak.lock();
      if (ec || !timer) return;  // moved, cleared, or the alarm is gone
      if (timer->armed_for == at) timer->armed_for.reset();
      timer->waiters.notify_all();
    });
  }

  std::shared_ptr<Timer> timer_;
  std::optional<Clock::time_point> at_;
};

}  // namespace rt
