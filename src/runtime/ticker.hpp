#pragma once
// A periodic schedule whose first tick is due at once. Missed ticks are not
// skipped: after a long pass the following ticks come at once until the
// schedule is met again.

#include <memory>
#include <optional>

#include "runtime/wait_list.hpp"

namespace rt {

class Ticker {
 public:
  Ticker(Executor ex, Clock::duration period)
      : alarm_(std::make_shared<Alarm>(std::move(ex))), period_(period), next_(Clock::now()) {}
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

  bool ready() const { return Clock::now() >= next_; }

  // Takes the due tick, if any.
  bool try_tick() {
    if (!ready()) return false;
    next_ += period_;
    return true;
  }

  // Waits for the next tick and takes it.
  Task<void> tick() {
    while (!try_tick()) {
      arm();
      co_await alarm_->waiters.wait();
    }
  }

  // A selecting task is woken when the next tick is due.
  void set_waker(Waker& waker) {
    alarm_->waiters.add(waker);
    arm();
  }

 private:
  // Shared with the timer's handler, which may run after the ticker is gone.
  struct Alarm {
    explicit Alarm(Executor ex) : timer(std::move(ex)) {}
    asio::steady_timer timer;
    std::optional<Clock::time_point> armed_for;
    WaitList waiters;
  };

  void arm() {
    if (alarm_->armed_for == next_) return;
    alarm_->armed_for = next_;
    alarm_->timer.expires_at(next_);
    alarm_->timer.async_wait([weak = std::weak_ptr<Alarm>(alarm_), at = next_](boost::system::error_code ec) {
      auto alarm = weak.lock();
      if (ec || !alarm) return;  // re-armed, or the ticker is gone
      if (alarm->armed_for == at) alarm->armed_for.reset();
      alarm->waiters.notify_all();
    });
  }

  std::shared_ptr<Alarm> alarm_;
  Clock::duration period_;
  Clock::time_point next_;
};

}  // namespace rt
