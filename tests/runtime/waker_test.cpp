// A waker's wait with a deadline: the deadline or a notify ends it, whichever
// comes first, and a deadline that passes after the wait has ended (the
// waker perhaps destroyed by then) touches nothing.

#include "runtime/waker.hpp"

#include <gtest/gtest.h>

#include <boost/system/system_error.hpp>
#include <memory>

#include "runtime/event.hpp"
#include "support/async.hpp"

namespace {

using namespace std::chrono_literals;

TEST(Waker, APassedDeadlineEndsTheWaitAsCancelledAndKeepsALaterNotify) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    rt::Waker waker(ex);
    EXPECT_FALSE(co_await waker.wait_until(rt::Clock::now() + 5ms));
    EXPECT_TRUE(waker.cancelled()) << "a source handing out values passes the timed-out task over";
    waker.notify();
    EXPECT_TRUE(co_await waker.wait_until(rt::Clock::now() + 1h)) << "the notify waits for the next wait";
    EXPECT_FALSE(waker.cancelled());
  });
}

// A notify and a deadline that is already due race for the wait; the task
// that wakes destroys its waker at once, and the timer's completion may run
// only after that. Whichever comes first, the wait ends once and the late
// one touches nothing (the sanitizer build tells a touch of the freed
// waker). The rounds vary which of them the loop runs first.
TEST(Waker, ADeadlineDueAsANotifyComesEndsTheWaitOnceAndTouchesNoGoneWaker) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    for (int round = 0; round < 200; ++round) {
      auto waker = std::make_unique<rt::Waker>(ex);
      rt::Event ended;
      int resumed = 0;
      rt::asio::co_spawn(ex, [&]() -> rt::Task<void> {
        co_await waker->wait_until(rt::Clock::now());
        ++resumed;
        waker.reset();
        ended.set();
      }, rt::asio::detached);
      if (round % 2 == 1) co_await test::loop_turn();
      waker->notify();
      co_await ended.wait();
      EXPECT_EQ(resumed, 1);
    }
    co_await test::sleep_for(5ms);  // the last rounds' timers complete too
  });
}

TEST(Waker, ASecondTaskWaitingUntilADeadlineIsRefusedAndTheFirstKeepsItsWait) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    rt::Waker waker(ex);
    bool first_woken = false;
    rt::asio::co_spawn(ex, [&]() -> rt::Task<void> {
      first_woken = co_await waker.wait_until(rt::Clock::now() + 1h);
    }, rt::asio::detached);
    co_await test::loop_turn();
    bool refused = false;
    try {
      co_await waker.wait_until(rt::Clock::now() + 1h);
    } catch (const boost::system::system_error& e) {
      refused = e.code() == rt::asio::error::already_started;
    }
    EXPECT_TRUE(refused);
    waker.notify();
    co_await test::loop_turn();
    EXPECT_TRUE(first_woken);
  });
}

}  // namespace
