// Kept out of the header, as the waker's coroutines are (see waker.cpp).

#include "runtime/async_mutex.hpp"

namespace rt {

Task<AsyncMutex::Guard> AsyncMutex::lock() {
  if (!locked_ && waiters_.empty()) {
    locked_ = true;
    co_return Guard(this);
  }
  Waker waker(co_await asio::this_coro::executor);
  Waiter waiter(*this, waker);
  while (!waiter.handed) co_await waker.wait();
  waiter.handed = false;
  co_return Guard(this);  // ownership was handed over by release()
}

}  // namespace rt
