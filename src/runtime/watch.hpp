#pragma once
// A latest-value channel: one writer, any number of readers.
//
// Readers copy the current value out without waiting. Every publication,
// whether it replaces the value or changes fields in place, bumps the version
// and wakes waiting readers, even when nothing changed. The last value stays
// readable after the writer is gone.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "runtime/wait_list.hpp"

namespace rt {

namespace detail {

template <class T>
struct WatchState {
  explicit WatchState(T initial) : value(std::move(initial)) {}
  T value;
  std::uint64_t version = 0;
  bool writer_alive = true;
  WaitList<> waiters;

  void wake_all() { waiters.notify_all(); }
};

}  // namespace detail

template <class T>
class WatchReceiver {
 public:
  explicit WatchReceiver(std::shared_ptr<detail::WatchState<T>> s)
      : state_(std::move(s)), seen_(state_->version) {}

  // A copy of the current value; never waits.
  T borrow() const { return state_->value; }

  std::uint64_t version() const { return state_->version; }
  bool has_changed() const { return state_->version != seen_; }
  void mark_seen() { seen_ = state_->version; }
  bool writer_alive() const { return state_->writer_alive; }

  // Waits for a publication this receiver has not seen; false once the
  // writer is gone and nothing new is left.
  Task<bool> changed() {
    for (;;) {
      if (has_changed()) {
        mark_seen();
        co_return true;
      }
      if (!state_->writer_alive) co_return false;
      co_await state_->waiters.wait();
    }
  }

  void set_waker(Wakeable& waker) { state_->waiters.add(waker); }

 private:
  std::shared_ptr<detail::WatchState<T>> state_;
  std::uint64_t seen_;
};

template <class T>
class WatchSender {
 public:
  explicit WatchSender(std::shared_ptr<detail::WatchState<T>> s) : state_(std::move(s)) {}
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender& operator=(WatchSender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  WatchSender(const WatchSender&) = delete;
  WatchSender& operator=(const WatchSender&) = delete;
  ~WatchSender() { release(); }

  // Replaces the whole value.
  void send(T value) {
    state_->value = std::move(value);
    publish();
  }

  // Changes fields in place; counts as a publication even if nothing changed.
  template <class F>
  void modify(F&& change) {
    change(state_->value);
    publish();
  }

  const T& current() const { return state_->value; }

  WatchReceiver<T> subscribe() const { return WatchReceiver<T>(state_); }

 private:
  void publish() {
    ++state_->version;
    state_->wake_all();
  }

  void release() {
    if (!state_) return;
    state_->writer_alive = false;
    state_->wake_all();
    state_.reset();
  }

  std::shared_ptr<detail::WatchState<T>> state_;
};

template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> make_watch(T initial) {
  auto state = std::make_shared<detail::WatchState<T>>(std::move(initial));
  return {WatchSender<T>(state), WatchReceiver<T>(state)};
}

}  // namespace rt
