#pragma once
// One task parked until another task resolves it (or a deadline passes).
// Resolution happens on the same event loop, so a status set by the resolver
// is always seen by the parked task when it resumes.

#include <memory>
#include <optional>

#include "runtime/asio.hpp"

namespace rt::detail {

template <class Status>
class Parked {
 public:
  explicit Parked(Executor ex) : timer_(std::move(ex), Clock::time_point::max()) {}

  void resolve(Status status) {
    if (status_) return;
    status_ = status;
    timer_.cancel();
  }

  bool resolved() const { return status_.has_value(); }

  // Waits for resolve(); with a deadline, gives nothing when it passes first.
  Task<std::optional<Status>> wait(std::optional<Clock::time_point> deadline = std::nullopt) {
    timer_.expires_at(deadline.value_or(Clock::time_point::max()));
    while (!status_) {
      auto [ec] = co_await timer_.async_wait(use_nothrow);
      if (!ec && !status_) co_return std::nullopt;  // the deadline passed
    }
    co_return status_;
  }

 private:
  asio::steady_timer timer_;
  std::optional<Status> status_;
};

}  // namespace rt::detail
