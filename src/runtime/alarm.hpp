#pragma once
// A single deadline that can be moved or cleared at any time, for a task
// that selects over several sources: ready once the deadline has passed.

#include <optional>

#include "runtime/asio.hpp"
#include "runtime/waker.hpp"

namespace rt {

class Alarm {
 public:
  explicit Alarm(Executor ex) : timer_(std::move(ex)) {}
  Alarm(const Alarm&) = delete;
  Alarm& operator=(const Alarm&) = delete;

  void set(std::optional<Clock::time_point> at) { at_ = at; }
  bool ready() const { return at_ && Clock::now() >= *at_; }

  // Arms a wake-up at the deadline, if there is one; call again before each wait.
  void arm(WakerRef waker) {
    if (!at_) {
      timer_.cancel();
      return;
    }
    timer_.expires_at(*at_);
    timer_.async_wait([waker = std::move(waker)](boost::system::error_code ec) {
      if (!ec) wake(waker);
    });
  }

 private:
  asio::steady_timer timer_;
  std::optional<Clock::time_point> at_;
};

}  // namespace rt
