// Kept out of the header, as the waker's coroutines are (see waker.cpp).

#include "runtime/ticker.hpp"

namespace rt {

Task<void> Ticker::tick() {
  while (!try_tick()) co_await alarm_.wait();
}

}  // namespace rt
