#pragma once
// A broadcast channel: many senders, many receivers, a fixed window of the
// latest messages. A receiver sees only messages sent after it subscribed; one
// that falls more than the window behind loses the oldest and is told how
// many. It is closed once every sender is gone.

#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/wait_list.hpp"

namespace rt {

struct Lagged {
  std::uint64_t missed;
};
struct Closed {};

namespace detail {

template <class T>
struct BroadcastState {
  explicit BroadcastState(std::size_t cap) : capacity(cap) {}

  std::size_t capacity;
  std::deque<std::shared_ptr<const T>> window;  // oldest first
  std::uint64_t next_seq = 0;                   // sequence number of the next message
  std::size_t senders = 1;
  std::size_t receivers = 0;
  WaitList<> waiters;

  std::uint64_t oldest_seq() const { return next_seq - window.size(); }

  void wake_all() { waiters.notify_all(); }
};

}  // namespace detail

template <class T>
class BroadcastReceiver {
 public:
  using Event = std::variant<std::shared_ptr<const T>, Lagged, Closed>;

  explicit BroadcastReceiver(std::shared_ptr<detail::BroadcastState<T>> s)
      : state_(std::move(s)), next_(state_->next_seq) {
    ++state_->receivers;
  }
  BroadcastReceiver(BroadcastReceiver&& other) noexcept
      : state_(std::move(other.state_)), next_(other.next_) {}
  BroadcastReceiver& operator=(BroadcastReceiver&&) = delete;
  BroadcastReceiver(const BroadcastReceiver&) = delete;
  BroadcastReceiver& operator=(const BroadcastReceiver&) = delete;
  ~BroadcastReceiver() {
    if (state_) --state_->receivers;
  }

  bool ready() const { return next_ != state_->next_seq || state_->senders == 0; }

  // The next event without waiting; nothing when there is none yet.
  std::optional<Event> try_receive() {
    auto& s = *state_;
    if (next_ < s.oldest_seq()) {
      const auto missed = s.oldest_seq() - next_;
      next_ = s.oldest_seq();
      return Event{Lagged{missed}};
    }
    if (next_ < s.next_seq) {
      auto item = s.window[next_ - s.oldest_seq()];
      ++next_;
      return Event{std::move(item)};
    }
    if (s.senders == 0) return Event{Closed{}};
    return std::nullopt;
  }

  Task<Event> receive() {
    for (;;) {
      if (auto event = try_receive()) co_return std::move(*event);
      co_await state_->waiters.wait();
    }
  }

  void set_waker(Wakeable& waker) { state_->waiters.add(waker); }

 private:
  std::shared_ptr<detail::BroadcastState<T>> state_;
  std::uint64_t next_;
};

template <class T>
class BroadcastSender {
 public:
  explicit BroadcastSender(std::shared_ptr<detail::BroadcastState<T>> s) : state_(std::move(s)) {}
  BroadcastSender(const BroadcastSender& other) : state_(other.state_) { ++state_->senders; }
  BroadcastSender(BroadcastSender&&) noexcept = default;
  BroadcastSender& operator=(BroadcastSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~BroadcastSender() {
    if (state_ && --state_->senders == 0) state_->wake_all();
  }

  // Returns false when nobody is subscribed; every caller ignores that.
  bool send(T value) {
    auto& s = *state_;
    if (s.receivers == 0) return false;
    s.window.push_back(std::make_shared<const T>(std::move(value)));
    ++s.next_seq;
    if (s.window.size() > s.capacity) s.window.pop_front();
    s.wake_all();
    return true;
  }

  BroadcastReceiver<T> subscribe() const { return BroadcastReceiver<T>(state_); }
  std::size_t receiver_count() const { return state_->receivers; }

 private:
  std::shared_ptr<detail::BroadcastState<T>> state_;
};

// The initial receiver is not returned: nothing is retained for receivers
// that have not subscribed yet.
template <class T>
BroadcastSender<T> make_broadcast(std::size_t capacity) {
  return BroadcastSender<T>(std::make_shared<detail::BroadcastState<T>>(capacity));
}

}  // namespace rt
