#pragma once
// A single-slot wake-up for one waiting task, and never for two. Sources call notify() when they
// may have become ready; the task's wait() returns at once if a notify came
// since its last wait, so no wake-up is ever lost.
//
// A notify posts the suspended wait's completion straight to the task's
// executor. Hand-written rather than an Asio channel: Boost 1.81's channel
// crashes on a send after its event loop has begun shutting down, which is
// exactly when destroyed tasks drop their stop signals and wake each other.

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/intrusive/list.hpp>
#include <optional>
#include <utility>

#include "runtime/asio.hpp"
#include "runtime/wakeable.hpp"

namespace rt {

namespace detail {
using SuspendedHook = boost::intrusive::list_member_hook<boost::intrusive::link_mode<boost::intrusive::auto_unlink>>;
class SuspendedWaits;
}  // namespace detail

class Waker final : public Wakeable {
 public:
  explicit Waker(Executor ex);
  ~Waker() {
    if (handler_) resume(asio::error::operation_aborted);
  }

  void notify() noexcept override {
    if (handler_) {
      resume({});
    } else {
      notified_ = true;
    }
  }

  // From the moment its wait is cancelled until it waits again.
  bool cancelled() const override { return cancelled_; }

  // Waits for a notify since the last wait. Cancelling the wait throws
  // (operation aborted) and consumes nothing. Not a coroutine itself: a task
  // that sleeps hands the suspension straight back, without a frame between.
  //
  // A waker serves one task: a wait while another task waits on it fails at
  // once (operation already started), and the waiting task keeps its wait.
  Task<void> wait() {
    if (handler_) return refuse_second_task();
    cancelled_ = false;
    if (!notified_) return suspend();
    notified_ = false;
    return already_notified();
  }

  // As wait(), but gives false once the deadline passes first; from then on
  // the wait counts as cancelled, as above. A deadline passing throws
  // nothing: every game's liveness check ends such a wait every 15 s, and
  // an exception there would bring the unwinder and its tables into memory.
  Task<bool> wait_until(Clock::time_point deadline);

  const Executor& executor() const override { return executor_; }

 private:
  friend class detail::SuspendedWaits;

  struct Cancel {
    Waker* waker;
    void operator()(asio::cancellation_type) const {
      waker->slot_ = {};  // this handler is running: the slot is not cleared under it
      if (!waker->handler_) return;
      // Marked at once, not when the posted abort runs: a source that hands
      // out values or a lock in this same turn passes this task over.
      waker->cancelled_ = true;
      waker->resume(asio::error::operation_aborted);
    }
  };

  Task<void> suspend();
  template <class Token>
  auto suspend_with(const Token& token);

  // The deadline's timer passed while the wait was still suspended.
  void time_out() {
    cancelled_ = true;
    resume(asio::error::timed_out);
  }

  static Task<void> already_notified();
  static Task<void> refuse_second_task();

  // Takes the suspended wait out of every list and posts its completion.
  void resume(boost::system::error_code ec) {
    auto handler = release();
    asio::post(resume_on_, [handler = std::move(handler), ec]() mutable { std::move(handler)(ec); });
  }

  asio::any_completion_handler<void(boost::system::error_code)> release() {
    auto handler = std::move(*handler_);
    handler_.reset();
    if (slot_.is_connected()) slot_.clear();
    slot_ = {};
    suspended_.unlink();
    if (deadline_target_) *std::exchange(deadline_target_, nullptr) = nullptr;
    return handler;
  }

  Executor executor_;
  detail::SuspendedWaits* suspended_waits_;
  bool notified_ = false;
  bool cancelled_ = false;
  std::optional<asio::any_completion_handler<void(boost::system::error_code)>> handler_;
  asio::cancellation_slot slot_;
  Executor resume_on_;
  detail::SuspendedHook suspended_;
  // What a wait_until's timer reaches; cleared once the wait is resumed, so
  // an expiry already queued then finds nothing (the waker may be gone).
  Waker** deadline_target_ = nullptr;
};

namespace detail {

// The waits suspended on one event loop. A suspended wait's handler owns the
// waiting task's frame, which usually holds the waker itself; when the loop
// shuts down this drops those handlers, so the frames are destroyed rather
// than kept alive by themselves.
class SuspendedWaits : public asio::execution_context::service {
 public:
  using key_type = SuspendedWaits;
  inline static asio::execution_context::id id;

  explicit SuspendedWaits(asio::execution_context& context) : service(context) {}

  void add(Waker& waker) {
    waits_.push_back(waker);
  }

 private:
  void shutdown() override;

  boost::intrusive::list<Waker, boost::intrusive::member_hook<Waker, SuspendedHook, &Waker::suspended_>,
                         boost::intrusive::constant_time_size<false>>
      waits_;
};

}  // namespace detail

}  // namespace rt
