#include "runtime/async_mutex.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/task.hpp"
#include "support/async.hpp"

namespace {

using namespace std::chrono_literals;

rt::Task<void> take_and_record(rt::AsyncMutex& m, std::vector<std::string>& order, std::string name) {
  auto guard = co_await m.lock();
  order.push_back(name);
  co_await test::sleep_for(1ms);
}

TEST(AsyncMutex, WaitersAreServedInArrivalOrder) {
  std::vector<std::string> order;
  test::run([&](rt::Executor ex) -> rt::Task<void> {
    rt::AsyncMutex m;
    auto first = co_await m.lock();
    for (auto name : {"b", "c", "d"}) rt::detach(ex, take_and_record(m, order, name));
    co_await test::sleep_for(5ms);  // all three are now parked
    EXPECT_EQ(m.waiting(), 3u);
    first.unlock();
    // A newcomer arriving right after the release queues behind them.
    co_await take_and_record(m, order, "late");
  });
  EXPECT_EQ(order, (std::vector<std::string>{"b", "c", "d", "late"}));
}

TEST(AsyncMutex, GuardedValueIsOnlyReachedThroughTheLock) {
  const int total = test::run([](rt::Executor ex) -> rt::Task<int> {
    rt::Guarded<int> counter(0);
    for (int i = 0; i < 50; ++i) {
      rt::detach(ex, [](rt::Guarded<int>& c) -> rt::Task<void> {
        auto locked = co_await c.lock();
        const int before = *locked;
        co_await test::sleep_for(std::chrono::microseconds(10));  // suspended with the lock held
        *locked = before + 1;
      }(counter));
    }
    co_await test::sleep_for(50ms);
    auto locked = co_await counter.lock();
    co_return *locked;
  });
  EXPECT_EQ(total, 50);
}

}  // namespace
