// The list's own waits are coroutines, kept out of the header (see waker.cpp).

#include "runtime/wait_list.hpp"

namespace rt {

template <class Entry>
Task<void> WaitList<Entry>::wait() {
  Waker waker(co_await asio::this_coro::executor);
  WaitEntry entry(waker);
  add(entry);
  co_await waker.wait();
}

template <class Entry>
Task<bool> WaitList<Entry>::wait_until(Clock::time_point deadline) {
  Waker waker(co_await asio::this_coro::executor);
  WaitEntry entry(waker);
  add(entry);
  co_return co_await waker.wait_until(deadline);
}

template class WaitList<WaitEntry>;

}  // namespace rt
