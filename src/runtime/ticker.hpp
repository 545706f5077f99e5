#pragma once
// A periodic schedule whose first tick is due at once. Missed ticks are not
// skipped: after a long pass the following ticks come at once until the
// schedule is met again.

#include <memory>

#include "runtime/asio.hpp"
#include "runtime/waker.hpp"

namespace rt {

class Ticker {
 public:
  Ticker(Executor ex, Clock::duration period)
      : timer_(std::move(ex)), period_(period), next_(Clock::now()) {}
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
      timer_.expires_at(next_);
      co_await timer_.async_wait(use_nothrow);
    }
  }

  // Arms a wake-up for a task that selects over several sources; call again
  // before each wait.
  void arm(WakerRef waker) {
    timer_.expires_at(next_);
    timer_.async_wait([waker = std::move(waker)](boost::system::error_code ec) {
      if (!ec) wake(waker);
    });
  }

 private:
  asio::steady_timer timer_;
  Clock::duration period_;
  Clock::time_point next_;
};

}  // namespace rt
