#include "runtime/watch.hpp"

#include <gtest/gtest.h>

#include "runtime/task.hpp"
#include "support/async.hpp"

namespace {

using namespace std::chrono_literals;

TEST(Watch, EveryPublicationCountsEvenWithoutAChange) {
  auto [tx, rx] = rt::make_watch<int>(5);
  EXPECT_EQ(rx.borrow(), 5);
  const auto before = rx.version();
  tx.send(5);
  tx.modify([](int&) {});
  EXPECT_EQ(rx.version(), before + 2);
  EXPECT_TRUE(rx.has_changed());
}

TEST(Watch, WaitingReaderWakesOnPublicationAndLastValueOutlivesTheWriter) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    auto [tx, rx] = rt::make_watch<int>(0);
    auto writer = std::make_unique<rt::WatchSender<int>>(std::move(tx));
    rt::detach(ex, [](std::unique_ptr<rt::WatchSender<int>>& w) -> rt::Task<void> {
      co_await test::sleep_for(2ms);
      w->send(42);
      w.reset();
    }(writer));
    EXPECT_TRUE(co_await rx.changed());
    EXPECT_EQ(rx.borrow(), 42);
    EXPECT_FALSE(co_await rx.changed());  // writer gone, nothing new
    EXPECT_EQ(rx.borrow(), 42);
  });
}

}  // namespace
