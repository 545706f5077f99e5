#pragma once
// Waiting for a condition that another task brings about, with a generous
// bound instead of a guessed sleep.

#include <chrono>
#include <functional>

#include "runtime/asio.hpp"
#include "spokewire/state.hpp"
#include "support/async.hpp"

namespace test {

// True as soon as `condition` holds; false when `limit` passes first.
inline rt::Task<bool> eventually(std::function<bool()> condition,
                                 std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = rt::Clock::now() + limit;
  while (!condition()) {
    if (rt::Clock::now() >= deadline) co_return false;
    co_await sleep_for(std::chrono::milliseconds(1));
  }
  co_return true;
}

// The same for a condition on the shared state, looked at under its lock.
inline rt::Task<bool> eventually(spokewire::SharedState state, std::function<bool(spokewire::State&)> condition,
                                 std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = rt::Clock::now() + limit;
  for (;;) {
    {
      auto locked = co_await state->lock();
      if (condition(*locked)) co_return true;
    }
    if (rt::Clock::now() >= deadline) co_return false;
    co_await sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace test
