#pragma once
// A periodic schedule whose first tick is due at once. Missed ticks are not
// skipped: after a long pass the following ticks come at once until the
// schedule is met again.

#include "runtime/alarm.hpp"

namespace rt {

class Ticker {
 public:
  Ticker(Executor ex, Clock::duration period) : alarm_(std::move(ex)), period_(period), next_(Clock::now()) {
    alarm_.set(next_);
  }
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

  bool ready() const { return alarm_.ready(); }

  // Takes the due tick, if any.
  bool try_tick() {
    if (!ready()) return false;
    next_ += period_;
    alarm_.set(next_);
    return true;
  }

  // Waits for the next tick and takes it.
  Task<void> tick();

  // A selecting task is woken when the next tick is due.
  void set_waker(Wakeable& waker) { alarm_.set_waker(waker); }

 private:
  Alarm alarm_;
  Clock::duration period_;
  Clock::time_point next_;
};

}  // namespace rt
