// A waiting operation that is cancelled, by racing a timer with `||` or by a
// cancellation signal bound to its task, leaves no trace: nothing stays
// queued, nothing is delivered later, and the next operation behaves as if
// the cancelled one had never started.

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <string>

#include "runtime/async_mutex.hpp"
#include "runtime/broadcast.hpp"
#include "runtime/event.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/queue.hpp"
#include "runtime/watch.hpp"
#include "support/async.hpp"

namespace {

using namespace std::chrono_literals;
using namespace rt::asio::experimental::awaitable_operators;

enum class Style { racing_timer, cancellation_signal };
constexpr Style styles[] = {Style::racing_timer, Style::cancellation_signal};

const char* name(Style style) { return style == Style::racing_timer ? "|| timer" : "cancellation signal"; }

// Runs `waiting` until it is cancelled 5 ms in; true when it ended by that.
rt::Task<bool> cancelled(Style style, rt::Task<void> waiting) {
  auto ex = co_await rt::asio::this_coro::executor;
  if (style == Style::racing_timer) {
    rt::asio::steady_timer timer(ex, 5ms);
    const auto first = co_await (std::move(waiting) || timer.async_wait(rt::asio::use_awaitable));
    co_return first.index() == 1;
  }
  rt::asio::cancellation_signal signal;
  rt::Event ended;
  bool aborted = false;
  rt::asio::co_spawn(ex, std::move(waiting),
                     rt::asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr error) {
                       aborted = error != nullptr;
                       ended.set();
                     }));
  co_await test::sleep_for(5ms);
  signal.emit(rt::asio::cancellation_type::terminal);
  co_await ended.wait();
  co_return aborted;
}

rt::Task<void> lock_once(rt::AsyncMutex& mutex) { auto guard = co_await mutex.lock(); }

rt::Task<void> send(rt::QueueSender<int>& tx, int value) { co_await tx.send(value); }

// A send with a limit waits on its deadline too.
rt::Task<void> send_within_an_hour(rt::QueueSender<int>& tx, int value) { co_await tx.send(value, 1h); }

rt::Task<void> receive(rt::QueueReceiver<int>& rx) { co_await rx.receive(); }

rt::Task<void> changed(rt::WatchReceiver<int>& rx) { co_await rx.changed(); }

rt::Task<void> receive(rt::BroadcastReceiver<std::string>& rx) { co_await rx.receive(); }

rt::Task<void> wait(rt::OneshotReceiver& rx) { co_await rx.wait(); }

TEST(Cancellation, MutexLockLeavesNoWaiterAndTheLockStaysUsable) {
  for (const auto style : styles) {
    test::run(
        [style](rt::Executor) -> rt::Task<void> {
          rt::AsyncMutex mutex;
          auto holder = co_await mutex.lock();
          EXPECT_TRUE(co_await cancelled(style, lock_once(mutex))) << name(style);
          EXPECT_EQ(mutex.waiting(), 0u) << name(style);
          holder.unlock();
          EXPECT_FALSE(mutex.locked()) << name(style);  // not handed to the abandoned waiter
          auto again = co_await mutex.lock();
          EXPECT_TRUE(again.owns_lock());
        },
        2s);
  }
}

// Handed the lock on unlock, then cancelled before it resumed: whether the
// task keeps the lock and drops it or never takes it, the lock comes free.
TEST(Cancellation, MutexWaiterCancelledRightAfterTheHandOverPassesTheLockOn) {
  test::run(
      [](rt::Executor ex) -> rt::Task<void> {
        rt::AsyncMutex mutex;
        auto holder = co_await mutex.lock();
        rt::asio::cancellation_signal signal;
        rt::Event ended;
        rt::asio::co_spawn(ex, lock_once(mutex),
                           rt::asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr) { ended.set(); }));
        co_await test::sleep_for(2ms);
        holder.unlock();
        signal.emit(rt::asio::cancellation_type::terminal);
        co_await ended.wait();
        EXPECT_FALSE(mutex.locked());
        EXPECT_EQ(mutex.waiting(), 0u);
      },
      2s);
}

// The event loop goes away between the hand-over and the waiter's resumption.
TEST(Cancellation, MutexWaiterDestroyedAfterTheHandOverPassesTheLockOn) {
  rt::AsyncMutex mutex;
  {
    rt::asio::io_context io;
    rt::asio::co_spawn(
        io,
        [](rt::AsyncMutex& m, rt::Executor ex) -> rt::Task<void> {
          auto holder = co_await m.lock();
          rt::asio::co_spawn(ex, lock_once(m), rt::asio::detached);
          co_await test::sleep_for(2ms);
        }(mutex, io.get_executor()),
        rt::asio::detached);
    // Runs until the waiter queues, then until the holder hands it the lock, and
    // stops before the waiter resumes.
    while (!io.stopped() && mutex.waiting() == 0) io.run_one();
    while (!io.stopped() && mutex.waiting() == 1) io.run_one();
    ASSERT_TRUE(mutex.locked());
  }
  EXPECT_FALSE(mutex.locked());
}

TEST(Cancellation, QueueSendDeliversNothingAndLeavesNoWaitingSender) {
  for (const bool bounded : {false, true}) {
    for (const auto style : styles) {
      test::run(
          [style, bounded](rt::Executor) -> rt::Task<void> {
            auto [tx, rx] = rt::make_queue<int>(1);
            EXPECT_TRUE(tx.try_send(1));
            auto waiting = bounded ? send_within_an_hour(tx, 2) : send(tx, 2);
            EXPECT_TRUE(co_await cancelled(style, std::move(waiting))) << name(style) << " bounded " << bounded;
            EXPECT_EQ(rx.try_receive(), 1) << name(style);
            EXPECT_EQ(rx.try_receive(), std::nullopt) << name(style);  // the cancelled value never arrives
            EXPECT_TRUE(tx.try_send(3)) << name(style);                 // nobody queued ahead of a newcomer
            EXPECT_EQ(co_await rx.receive(), 3);
          },
          2s);
    }
  }
}

// A task started with a cancellation signal, and how it ended.
struct Signalled {
  rt::asio::cancellation_signal signal;
  rt::Event ended;
  bool aborted = false;

  void start(rt::Executor ex, rt::Task<void> waiting) {
    rt::asio::co_spawn(ex, std::move(waiting),
                       rt::asio::bind_cancellation_slot(signal.slot(), [this](std::exception_ptr error) {
                         aborted = error != nullptr;
                         ended.set();
                       }));
  }
  void cancel() { signal.emit(rt::asio::cancellation_type::terminal); }
};

// Cancelled, then a slot frees up in the same turn, before the cancelled
// task has unwound: the value is not taken from it.
TEST(Cancellation, QueueSendCancelledThenReceivedInTheSameTurnDeliversNothing) {
  test::run(
      [](rt::Executor ex) -> rt::Task<void> {
        auto [tx, rx] = rt::make_queue<int>(1);
        EXPECT_TRUE(tx.try_send(1));
        Signalled sending;
        sending.start(ex, send(tx, 2));
        co_await test::sleep_for(2ms);
        sending.cancel();
        EXPECT_EQ(rx.try_receive(), 1);
        EXPECT_EQ(rx.try_receive(), std::nullopt);
        EXPECT_TRUE(tx.try_send(3));  // the cancelled sender holds no place ahead of a newcomer
        co_await sending.ended.wait();
        EXPECT_TRUE(sending.aborted);
        EXPECT_EQ(rx.try_receive(), 3);
        EXPECT_EQ(rx.try_receive(), std::nullopt);
      },
      2s);
}

// Cancelled, then the lock is released in the same turn: it is not handed to
// the task that is unwinding but comes free, or goes to the next live waiter.
TEST(Cancellation, MutexWaiterCancelledThenUnlockedInTheSameTurnIsPassedOver) {
  for (const bool another_waits : {false, true}) {
    test::run(
        [another_waits](rt::Executor ex) -> rt::Task<void> {
          rt::AsyncMutex mutex;
          auto holder = co_await mutex.lock();
          Signalled cancelled_waiter;
          cancelled_waiter.start(ex, lock_once(mutex));
          Signalled live_waiter;
          if (another_waits) live_waiter.start(ex, lock_once(mutex));
          co_await test::sleep_for(2ms);
          cancelled_waiter.cancel();
          holder.unlock();
          EXPECT_EQ(mutex.locked(), another_waits);
          co_await cancelled_waiter.ended.wait();
          EXPECT_TRUE(cancelled_waiter.aborted);
          if (another_waits) {
            co_await live_waiter.ended.wait();
            EXPECT_FALSE(live_waiter.aborted);
          }
          EXPECT_FALSE(mutex.locked());
          EXPECT_EQ(mutex.waiting(), 0u);
        },
        2s);
  }
}

TEST(Cancellation, QueueReceiveLosesNoLaterItem) {
  for (const auto style : styles) {
    test::run(
        [style](rt::Executor) -> rt::Task<void> {
          auto [tx, rx] = rt::make_queue<int>(4);
          EXPECT_TRUE(co_await cancelled(style, receive(rx))) << name(style);
          EXPECT_TRUE(tx.try_send(4));
          EXPECT_EQ(co_await rx.receive(), 4) << name(style);
        },
        2s);
  }
}

TEST(Cancellation, LatestValueWaitStillSeesTheNextPublication) {
  for (const auto style : styles) {
    test::run(
        [style](rt::Executor) -> rt::Task<void> {
          auto [tx, rx] = rt::make_watch<int>(0);
          EXPECT_TRUE(co_await cancelled(style, changed(rx))) << name(style);
          tx.send(7);
          EXPECT_TRUE(co_await rx.changed()) << name(style);
          EXPECT_EQ(rx.borrow(), 7);
        },
        2s);
  }
}

TEST(Cancellation, BroadcastWaitStillSeesTheNextText) {
  for (const auto style : styles) {
    test::run(
        [style](rt::Executor) -> rt::Task<void> {
          auto tx = rt::make_broadcast<std::string>(4);
          auto rx = tx.subscribe();
          EXPECT_TRUE(co_await cancelled(style, receive(rx))) << name(style);
          tx.send("after");
          const auto event = co_await rx.receive();
          EXPECT_EQ(*std::get<std::shared_ptr<const std::string>>(event), "after") << name(style);
        },
        2s);
  }
}

TEST(Cancellation, OneshotWaitStillSeesTheFiring) {
  for (const auto style : styles) {
    test::run(
        [style](rt::Executor) -> rt::Task<void> {
          auto [tx, rx] = rt::make_oneshot();
          EXPECT_TRUE(co_await cancelled(style, wait(rx))) << name(style);
          tx.fire();
          EXPECT_TRUE(rx.ready());
          co_await rx.wait();
        },
        2s);
  }
}

}  // namespace
