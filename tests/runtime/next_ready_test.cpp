#include "runtime/next_ready.hpp"

#include <gtest/gtest.h>

#include "runtime/alarm.hpp"
#include "runtime/event.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/queue.hpp"
#include "runtime/task.hpp"
#include "runtime/ticker.hpp"
#include "support/async.hpp"

namespace {

using namespace std::chrono_literals;

// A consumer selecting over a busy queue, a fast ticker and a stop signal
// takes every queued value exactly once and still sees ticks and the stop.
TEST(Select, NoValueIsLostAndNoSourceStarves) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    auto [tx, rx] = rt::make_queue<int>(8);
    auto [stop_tx, stop_rx] = rt::make_oneshot();
    rt::detach(ex, [](rt::QueueSender<int> sender, rt::OneshotSender stop) -> rt::Task<void> {
      for (int i = 0; i < 2000; ++i) co_await sender.send(i);
      co_await test::sleep_for(20ms);
      stop.fire();
    }(std::move(tx), std::move(stop_tx)));

    rt::Waker waker(ex);
    rt::Ticker ticker(ex, 1ms);
    int expected = 0, ticks = 0;
    for (bool running = true; running;) {
      auto which = co_await rt::next_ready(waker, rx, ticker, stop_rx);
      switch (which) {
        case 0:
          if (auto v = rx.try_receive()) {
            EXPECT_EQ(*v, expected++);
          }
          break;
        case 1: ticker.try_tick(); ++ticks; break;
        default: running = false;
      }
    }
    EXPECT_EQ(expected, 2000);
    EXPECT_GT(ticks, 0);  // how many depends on the machine's speed
  });
}

// A deadline moved between waits: moved nearer it wakes the task then;
// cleared it never wakes it.
TEST(Alarm, WakesASelectingTaskAtItsNewestDeadline) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    auto [tx, rx] = rt::make_queue<int>(4);
    rt::Waker waker(ex);
    rt::Alarm alarm(ex);
    alarm.set(rt::Clock::now() + 1h);
    rt::detach(ex, [](rt::QueueSender<int> sender) -> rt::Task<void> {
      co_await test::sleep_for(5ms);
      co_await sender.send(1);
      co_await test::sleep_for(200ms);
      co_await sender.send(2);
    }(std::move(tx)));

    EXPECT_EQ(co_await rt::next_ready(waker, alarm, rx), 1u);
    EXPECT_EQ(rx.try_receive(), 1);
    alarm.set(rt::Clock::now() + 10ms);
    EXPECT_EQ(co_await rt::next_ready(waker, alarm, rx), 0u) << "the nearer deadline wakes the task first";

    alarm.set(std::nullopt);
    EXPECT_FALSE(alarm.ready());
    EXPECT_EQ(co_await rt::next_ready(waker, alarm, rx), 1u);
    EXPECT_EQ(rx.try_receive(), 2);
  });
}

// Set by another task while the selecting task already sleeps: the timer
// moves at once, with no new registration.
TEST(Alarm, ADeadlineSetWhileTheTaskSleepsWakesIt) {
  test::run(
      [](rt::Executor ex) -> rt::Task<void> {
        rt::Waker waker(ex);
        rt::Alarm alarm(ex);
        rt::Event never;
        rt::detach(ex, [](rt::Alarm& later) -> rt::Task<void> {
          co_await test::sleep_for(5ms);
          later.set(rt::Clock::now() + 5ms);
        }(alarm));
        EXPECT_EQ(co_await rt::next_ready(waker, alarm, never), 0u);
        EXPECT_TRUE(alarm.ready());
      },
      5s);
}

TEST(TaskHandle, TellsWhenTheTaskHasEnded) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    auto handle = rt::spawn(ex, test::sleep_for(3ms));
    EXPECT_FALSE(handle.is_finished());
    co_await test::sleep_for(10ms);
    EXPECT_TRUE(handle.is_finished());
  });
}

TEST(Oneshot, DroppingTheSenderCountsAsFiring) {
  test::run([](rt::Executor) -> rt::Task<void> {
    auto [tx, rx] = rt::make_oneshot();
    { auto gone = std::move(tx); }
    EXPECT_TRUE(rx.ready());
    co_await rx.wait();
  });
}

}  // namespace
