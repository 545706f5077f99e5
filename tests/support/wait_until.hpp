#pragma once
// Polls a condition on the event loop, so the tasks under test run between
// looks. The limit is generous: it only bounds a test that would otherwise
// hang.

#include <chrono>
#include <functional>

#include "runtime/asio.hpp"
#include "support/async.hpp"

namespace test {

inline rt::Task<bool> wait_until(std::function<bool()> condition,
                                 std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = rt::Clock::now() + limit;
  while (!condition()) {
    if (rt::Clock::now() > deadline) co_return false;
    co_await sleep_for(std::chrono::milliseconds(1));
  }
  co_return true;
}

}  // namespace test
