#pragma once
// A single-slot wake-up for one waiting task. Sources call notify() when they
// may have become ready; the task's wait() returns at once if a notify came
// since its last wait, so no wake-up is ever lost.

#include <memory>

#include "runtime/asio.hpp"

namespace rt {

class Waker {
 public:
  explicit Waker(Executor ex) : timer_(std::move(ex), Clock::time_point::max()) {}

  void notify() {
    notified_ = true;
    timer_.cancel();
  }

  Task<void> wait() {
    while (!notified_) {
      timer_.expires_at(Clock::time_point::max());
      co_await timer_.async_wait(use_nothrow);
    }
    notified_ = false;
  }

  const Executor& executor() { return timer_.get_executor(); }

 private:
  asio::steady_timer timer_;
  bool notified_ = false;
};

// Sources keep a weak reference, so a task that ended leaves nothing dangling.
using WakerRef = std::weak_ptr<Waker>;

inline void wake(const WakerRef& ref) {
  if (auto waker = ref.lock()) waker->notify();
}

}  // namespace rt
