#pragma once
// A first-in first-out queue with many senders and one receiver.
//
// Bounded: a sender waits while the queue is full; waiting senders are served
// in arrival order. A send fails once the receiver is gone. The receiver sees
// "closed" once every sender is gone and the queue is drained. A waiting
// sender's value moves into the queue only when its send succeeds, so a send
// that is cancelled or gives up delivers nothing, even to a receive in the
// same turn as the cancellation.

#include <cassert>
#include <chrono>
#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "runtime/wait_list.hpp"

namespace rt {

enum class SendStatus { sent, closed, timed_out };

namespace detail {

template <class T>
struct QueueState {
  struct WaitingSender : WaitEntry {
    WaitingSender(Waker& waker, T v) : WaitEntry(waker), value(std::move(v)) {}
    T value;
    std::optional<SendStatus> status;
  };

  explicit QueueState(std::size_t cap) : capacity(cap) {}

  std::size_t capacity;
  std::deque<T> items;
  WaitList<WaitingSender> waiting_senders;  // oldest first
  std::size_t senders = 1;
  bool receiver_alive = true;
  WaitList<> receiver;

  // A slot freed up: the oldest waiting sender's value moves in. A sender
  // whose send was cancelled is passed over, so its value never arrives.
  void admit_waiting_sender() {
    while (items.size() < capacity) {
      auto* sender = waiting_senders.take_first();
      if (!sender) return;
      items.push_back(std::move(sender->value));
      sender->status = SendStatus::sent;
      sender->target().notify();
    }
  }

  void turn_away_waiting_senders() {
    while (auto* sender = waiting_senders.take_first()) {
      sender->status = SendStatus::closed;
      sender->target().notify();
    }
  }
};

}  // namespace detail

template <class T>
class QueueSender {
 public:
  explicit QueueSender(std::shared_ptr<detail::QueueState<T>> s) : state_(std::move(s)) {}
  QueueSender(const QueueSender& other) : state_(other.state_) {
    if (state_) ++state_->senders;
  }
  QueueSender(QueueSender&&) noexcept = default;
  QueueSender& operator=(QueueSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~QueueSender() { release(); }

  // Waits for room. With a limit, gives up after it and the value is dropped.
  Task<SendStatus> send(T value, std::optional<Clock::duration> limit = std::nullopt) {
    auto s = state_;
    if (!s || !s->receiver_alive) co_return SendStatus::closed;
    if (s->waiting_senders.empty() && s->items.size() < s->capacity) {
      s->items.push_back(std::move(value));
      s->receiver.notify_all();
      co_return SendStatus::sent;
    }
    Waker waker(co_await asio::this_coro::executor);
    typename detail::QueueState<T>::WaitingSender waiting(waker, std::move(value));
    s->waiting_senders.add(waiting);
    const auto deadline = limit ? Clock::now() + *limit : Clock::time_point::max();
    while (!waiting.status) {
      if (!limit) {
        co_await waker.wait();
      } else if (!co_await waker.wait_until(deadline) && !waiting.status) {
        co_return SendStatus::timed_out;  // leaving takes the value out of the queue's reach
      }
    }
    co_return *waiting.status;
  }

  // Sends without waiting; fails when the queue is full or the receiver gone.
  bool try_send(T value) {
    if (!state_ || !state_->receiver_alive) return false;
    if (!state_->waiting_senders.empty() || state_->items.size() >= state_->capacity) return false;
    state_->items.push_back(std::move(value));
    state_->receiver.notify_all();
    return true;
  }

  bool receiver_alive() const { return state_ && state_->receiver_alive; }

 private:
  void release() {
    if (!state_) return;
    if (--state_->senders == 0) state_->receiver.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::QueueState<T>> state_;
};

template <class T>
class QueueReceiver {
 public:
  enum class Poll { item, empty, closed };

  explicit QueueReceiver(std::shared_ptr<detail::QueueState<T>> s) : state_(std::move(s)) {}
  QueueReceiver(QueueReceiver&&) noexcept = default;
  QueueReceiver& operator=(QueueReceiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  QueueReceiver(const QueueReceiver&) = delete;
  QueueReceiver& operator=(const QueueReceiver&) = delete;
  ~QueueReceiver() { close(); }

  // True when a receive would not wait: an item is queued or the queue is closed.
  bool ready() const { return !state_->items.empty() || state_->senders == 0; }

  // Takes an item without waiting; nothing when empty or closed (see closed()).
  std::optional<T> try_receive() {
    if (state_->items.empty()) return std::nullopt;
    T value = std::move(state_->items.front());
    state_->items.pop_front();
    state_->admit_waiting_sender();
    return value;
  }

  bool closed() const { return state_->items.empty() && state_->senders == 0; }

  // Waits for the next item; nothing once closed and drained.
  Task<std::optional<T>> receive() {
    for (;;) {
      if (auto item = try_receive()) co_return item;
      if (state_->senders == 0) co_return std::nullopt;
      co_await state_->receiver.wait();
    }
  }

  // The task that selects over several sources is woken through this.
  void set_waker(Wakeable& waker) { state_->receiver.add(waker); }

  std::size_t size() const { return state_->items.size(); }

 private:
  void close() {
    if (!state_) return;
    state_->receiver_alive = false;
    state_->items.clear();
    state_->turn_away_waiting_senders();
    state_.reset();
  }

  std::shared_ptr<detail::QueueState<T>> state_;
};

// A queue with room for `capacity` items; unbounded when not given.
template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> make_queue(
    std::size_t capacity = std::numeric_limits<std::size_t>::max()) {
  assert(capacity > 0);
  auto state = std::make_shared<detail::QueueState<T>>(capacity);
  return {QueueSender<T>(state), QueueReceiver<T>(state)};
}

}  // namespace rt
