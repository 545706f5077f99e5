// The helpers' coroutines live here, not in the header: g++ emits an inline
// coroutine's body in every file that includes it, used or not, and nearly
// every test file includes this one.

#include "support/async.hpp"

namespace test {

rt::Task<void> loop_turn() {
  co_await rt::asio::post(co_await rt::asio::this_coro::executor, rt::asio::use_awaitable);
}

rt::Task<void> sleep_for(std::chrono::steady_clock::duration d) {
  rt::asio::steady_timer timer(co_await rt::asio::this_coro::executor, d);
  co_await timer.async_wait(rt::use_nothrow);
}

}  // namespace test
