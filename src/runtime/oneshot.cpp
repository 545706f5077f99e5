// Kept out of the header, as the waker's coroutines are (see waker.cpp).

#include "runtime/oneshot.hpp"

namespace rt {

Task<void> OneshotReceiver::wait() {
  auto fired = fired_;
  co_await fired->wait();
}

}  // namespace rt
