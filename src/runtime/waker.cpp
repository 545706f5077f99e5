// The waker's coroutines live here, not in its header: g++ emits an inline
// coroutine's body in every file that includes it, used or not, and nearly
// every file includes this one.

#include "runtime/waker.hpp"

#include <boost/system/system_error.hpp>
#include <memory>

namespace rt {

Task<void> Waker::already_notified() { co_return; }

Task<void> Waker::refuse_second_task() {
  throw boost::system::system_error(asio::error::already_started, "a waker serves one task");
  co_return;
}

// The loop's list is looked up once: a sleeping task suspends on every wait.
Waker::Waker(Executor ex)
    : executor_(std::move(ex)),
      suspended_waits_(&asio::use_service<detail::SuspendedWaits>(asio::query(executor_, asio::execution::context))) {}

template <class Token>
auto Waker::suspend_with(const Token& token) {
  return asio::async_initiate<const Token&, void(boost::system::error_code)>(
      [this](auto handler) {
        resume_on_ = asio::get_associated_executor(handler, executor_);
        handler_.emplace(std::move(handler));
        // The erased handler takes over the task's cancellation slot and offers its own.
        slot_ = handler_->get_cancellation_slot();
        if (slot_.is_connected()) slot_.template emplace<Cancel>(Cancel{this});
        suspended_waits_->add(*this);
      },
      token);
}

Task<void> Waker::suspend() { return suspend_with(asio::use_awaitable); }

Task<bool> Waker::wait_until(Clock::time_point deadline) {
  if (handler_) co_await refuse_second_task();
  cancelled_ = false;
  if (notified_) {
    notified_ = false;
    co_return true;
  }
  auto target = std::make_shared<Waker*>(this);
  asio::steady_timer timer(executor_, deadline);
  timer.async_wait([target](boost::system::error_code ec) {
    if (!ec && *target) (*target)->time_out();
  });
  deadline_target_ = target.get();
  const auto [ec] = co_await suspend_with(use_nothrow);
  if (ec == asio::error::timed_out) co_return false;
  if (ec) throw boost::system::system_error(ec);
  co_return true;
}

void detail::SuspendedWaits::shutdown() {
  while (!waits_.empty()) {
    auto& waker = waits_.front();
    // Destroying the handler destroys the waiting task, which may destroy the waker.
    (void)waker.release();
  }
}

}  // namespace rt
