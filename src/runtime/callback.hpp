#pragma once
// Work carried on by completion handlers rather than by a task: a source's
// notify calls `on_notify`, either at once or posted to the loop.
//
// Posted, one call answers every notify that came before it ran. At once, it
// runs inside the source's notify: only for an `on_notify` that reads from
// its sources and starts operations, so that it cannot reach back into the
// source that is notifying. Should `on_notify` throw, `on_failure` gets the
// exception instead of the source, whose other waiters are still notified;
// should `on_failure` throw as well, that is logged and goes no further.
// No call comes once the callback is gone.

#include <exception>
#include <functional>
#include <memory>
#include <utility>

#include "runtime/asio.hpp"
#include "runtime/log.hpp"
#include "runtime/task.hpp"
#include "runtime/wakeable.hpp"

namespace rt {

class Callback final : public Wakeable {
 public:
  enum class Calling { posted, at_once };
  using OnFailure = std::function<void(std::exception_ptr)>;

  Callback(Executor ex, Calling calling, std::function<void()> on_notify, OnFailure on_failure)
      : on_notify_(std::move(on_notify)),
        on_failure_(std::move(on_failure)),
        calling_(calling),
        executor_(std::move(ex)) {}
  ~Callback() {
    if (posted_) posted_->callback = nullptr;
  }

  void notify() noexcept override {
    if (calling_ == Calling::at_once) {
      call();
    } else {
      post();
    }
  }

  const Executor& executor() const override { return executor_; }

 private:
  // Shared with the posted call, which may run after the callback is gone.
  struct Posted {
    Callback* callback;
    bool pending = false;
  };

  // Never throws: a source notifies its waiters one after another, and one
  // waiter's fault must not keep the others from their turn.
  void call() noexcept {
    try {
      on_notify_();
    } catch (...) {
      fail(std::current_exception());
    }
  }

  void fail(std::exception_ptr error) noexcept {
    try {
      on_failure_(error);
    } catch (...) {
      log::error(log::spokewire, "a callback's failure handler failed: " + describe(std::current_exception()));
    }
  }

  void post() {
    if (!posted_) posted_ = std::make_shared<Posted>(Posted{this});
    if (posted_->pending) return;
    posted_->pending = true;
    asio::post(executor_, [posted = posted_] {
      posted->pending = false;
      if (posted->callback) posted->callback->call();
    });
  }

  // First: what a notify at once touches.
  std::function<void()> on_notify_;
  OnFailure on_failure_;
  Calling calling_;
  Executor executor_;
  std::shared_ptr<Posted> posted_;
};

}  // namespace rt
