#pragma once
// A one-shot signal: fired once by its sender; dropping the sender counts as
// firing it, so a task told to stop can never be forgotten.

#include <memory>
#include <utility>

#include "runtime/event.hpp"

namespace rt {

class OneshotSender {
 public:
  explicit OneshotSender(std::shared_ptr<Event> fired) : fired_(std::move(fired)) {}
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    if (this != &other) {
      fire();
      fired_ = std::move(other.fired_);
    }
    return *this;
  }
  OneshotSender(const OneshotSender&) = delete;
  OneshotSender& operator=(const OneshotSender&) = delete;
  ~OneshotSender() { fire(); }

  void fire() {
    if (auto fired = std::exchange(fired_, nullptr)) fired->set();
  }
  bool used() const { return fired_ == nullptr; }

 private:
  std::shared_ptr<Event> fired_;
};

class OneshotReceiver {
 public:
  explicit OneshotReceiver(std::shared_ptr<Event> fired) : fired_(std::move(fired)) {}

  bool ready() const { return fired_->is_set(); }
  Task<void> wait();
  void set_waker(Wakeable& waker) { fired_->set_waker(waker); }

 private:
  std::shared_ptr<Event> fired_;
};

inline std::pair<OneshotSender, OneshotReceiver> make_oneshot() {
  auto fired = std::make_shared<Event>();
  return {OneshotSender(fired), OneshotReceiver(fired)};
}

}  // namespace rt
