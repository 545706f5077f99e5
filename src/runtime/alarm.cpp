// Kept out of the header, as the waker's coroutines are (see waker.cpp).

#include "runtime/alarm.hpp"

namespace rt {

Task<void> Alarm::wait() {
  while (!ready()) co_await timer_->waiters.wait();
}

}  // namespace rt
