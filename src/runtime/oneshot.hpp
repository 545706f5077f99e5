#pragma once
// A one-shot signal: fired once by its sender; dropping the sender counts as
// firing it, so a task told to stop can never be forgotten.

#include <memory>
#include <utility>

#include "runtime/parked.hpp"
#include "runtime/waker.hpp"

namespace rt {

namespace detail {
struct OneshotState {
  bool fired = false;
  std::shared_ptr<Parked<bool>> parked;
  WakerRef waker;

  void fire() {
    if (fired) return;
    fired = true;
    if (parked) std::exchange(parked, nullptr)->resolve(true);
    wake(waker);
  }
};
}  // namespace detail

class OneshotSender {
 public:
  explicit OneshotSender(std::shared_ptr<detail::OneshotState> s) : state_(std::move(s)) {}
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    if (this != &other) {
      fire();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  OneshotSender(const OneshotSender&) = delete;
  OneshotSender& operator=(const OneshotSender&) = delete;
  ~OneshotSender() { fire(); }

  void fire() {
    if (auto s = std::exchange(state_, nullptr)) s->fire();
  }
  bool used() const { return state_ == nullptr; }

 private:
  std::shared_ptr<detail::OneshotState> state_;
};

class OneshotReceiver {
 public:
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState> s) : state_(std::move(s)) {}

  bool ready() const { return state_->fired; }

  Task<void> wait() {
    while (!state_->fired) {
      auto parked = std::make_shared<detail::Parked<bool>>(co_await asio::this_coro::executor);
      state_->parked = parked;
      co_await parked->wait();
    }
  }

  void set_waker(WakerRef waker) { state_->waker = std::move(waker); }

 private:
  std::shared_ptr<detail::OneshotState> state_;
};

inline std::pair<OneshotSender, OneshotReceiver> make_oneshot() {
  auto state = std::make_shared<detail::OneshotState>();
  return {OneshotSender(state), OneshotReceiver(state)};
}

}  // namespace rt
