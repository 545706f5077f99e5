// The waker's coroutines live here, not in its header: g++ emits an inline
// coroutine's body in every file that includes it, used or not, and nearly
// every file includes this one.

#include "runtime/waker.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/system/system_error.hpp>

namespace rt {

Task<bool> Waker::wait_until(Clock::time_point deadline) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(executor_, deadline);
  const auto first = co_await (wait() || timer.async_wait(asio::use_awaitable));
  co_return first.index() == 0;
}

Task<void> Waker::already_notified() { co_return; }

Task<void> Waker::refuse_second_task() {
  throw boost::system::system_error(asio::error::already_started, "a waker serves one task");
  co_return;
}

// The loop's list is looked up once: a sleeping task suspends on every wait.
Waker::Waker(Executor ex)
    : executor_(std::move(ex)),
      suspended_waits_(&asio::use_service<detail::SuspendedWaits>(asio::query(executor_, asio::execution::context))) {}

Task<void> Waker::suspend() {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(boost::system::error_code)>(
      [this](auto handler) {
        resume_on_ = asio::get_associated_executor(handler, executor_);
        handler_.emplace(std::move(handler));
        // The erased handler takes over the task's cancellation slot and offers its own.
        slot_ = handler_->get_cancellation_slot();
        if (slot_.is_connected()) slot_.template emplace<Cancel>(Cancel{this});
        suspended_waits_->add(*this);
      },
      asio::use_awaitable);
}

void detail::SuspendedWaits::shutdown() {
  while (!waits_.empty()) {
    auto& waker = waits_.front();
    // Destroying the handler destroys the waiting task, which may destroy the waker.
    (void)waker.release();
  }
}

}  // namespace rt
