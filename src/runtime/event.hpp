#pragma once
// Something that happens once: any number of tasks wait for it, and a task
// that comes after it happened does not wait at all.

#include "runtime/wait_list.hpp"

namespace rt {

class Event {
 public:
  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void set() {
    if (set_) return;
    set_ = true;
    waiters_.notify_all();
  }

  bool is_set() const { return set_; }
  bool ready() const { return set_; }

  Task<void> wait();

  // False when the deadline passed before the event happened.
  Task<bool> wait_until(Clock::time_point deadline);

  void set_waker(Wakeable& waker) { waiters_.add(waker); }

 private:
  bool set_ = false;
  WaitList<> waiters_;
};

}  // namespace rt
