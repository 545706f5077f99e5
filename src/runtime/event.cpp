// Kept out of the header, as the waker's coroutines are (see waker.cpp).

#include "runtime/event.hpp"

namespace rt {

Task<void> Event::wait() {
  while (!set_) co_await waiters_.wait();
}

Task<bool> Event::wait_until(Clock::time_point deadline) {
  // The wait's result goes into a variable first: g++ 12 miscompiles a
  // co_await in an if's condition whose branch is a co_return.
  while (!set_) {
    const bool woken = co_await waiters_.wait_until(deadline);
    if (!woken) co_return set_;
  }
  co_return true;
}

}  // namespace rt
