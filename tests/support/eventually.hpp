#pragma once
// The one way a test waits for a condition that other tasks bring about:
// look, let the loop run a little, look again, with a generous bound instead
// of a guessed sleep. The bound only stops a test that would otherwise hang.

#include <chrono>
#include <concepts>
#include <type_traits>

#include "runtime/asio.hpp"
#include "support/async.hpp"

namespace test {

// True as soon as `condition` holds, false when `limit` passes first.
// `condition` returns a bool, or a task of one when looking needs to wait
// (a D-Bus round trip, a lock); it is looked at every `period`.
template <class Condition>
rt::Task<bool> eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(5),
                          std::chrono::milliseconds period = std::chrono::milliseconds(1)) {
  const auto deadline = rt::Clock::now() + limit;
  for (;;) {
    bool holds = false;
    if constexpr (std::is_same_v<std::invoke_result_t<Condition&>, bool>) {
      holds = condition();
    } else {
      holds = co_await condition();
    }
    if (holds) co_return true;
    if (rt::Clock::now() >= deadline) co_return false;
    co_await sleep_for(period);
  }
}

// The same for a condition on a shared state, looked at under its lock.
template <class Shared, class Condition>
  requires requires(Shared shared) { shared->lock(); }
rt::Task<bool> eventually(Shared shared, Condition condition,
                          std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto under_lock = [&]() -> rt::Task<bool> {
    auto locked = co_await shared->lock();
    co_return condition(*locked);
  };
  const bool held = co_await eventually(under_lock, limit);
  co_return held;
}

}  // namespace test
