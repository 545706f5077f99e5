#include "runtime/waker.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "runtime/broadcast.hpp"
#include "runtime/queue.hpp"
#include "support/async.hpp"

namespace {

// Lets every handler already queued on the loop run first.
rt::Task<void> next_turn() {
  co_await rt::asio::post(co_await rt::asio::this_coro::executor, rt::asio::use_awaitable);
}

// Notifies that come before a posted call runs are answered by that one call,
// on the loop and not inside notify().
TEST(CallingWaker, PostedCallAnswersEveryEarlierNotifyOnce) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    int calls = 0;
    rt::Waker waker(ex, [&] { ++calls; });
    waker.notify();
    waker.notify();
    waker.notify();
    EXPECT_EQ(calls, 0);
    co_await next_turn();
    EXPECT_EQ(calls, 1);
    waker.notify();
    co_await next_turn();
    EXPECT_EQ(calls, 2);
  });
}

TEST(CallingWaker, NoPostedCallOnceTheWakerIsGone) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    int calls = 0;
    auto waker = std::make_unique<rt::Waker>(ex, [&] { ++calls; });
    waker->notify();
    waker.reset();
    co_await next_turn();
    EXPECT_EQ(calls, 0);
  });
}

// At once, the call runs inside each notify: a broadcast's send reaches the
// caller before send() returns.
TEST(CallingWaker, AtOnceCallRunsInsideTheSend) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    auto sender = rt::make_broadcast<int>(4);
    auto receiver = sender.subscribe();
    int received = 0;
    rt::Waker waker(ex, [&] {
      while (auto event = receiver.try_receive()) ++received;
    }, rt::Waker::Calling::at_once);
    receiver.set_waker(waker);
    sender.send(1);
    EXPECT_EQ(received, 1);
    sender.send(2);
    sender.send(3);
    EXPECT_EQ(received, 3);
    co_return;
  });
}

// One waker registered with more sources than it keeps beside itself is
// reached by each of them, once per notify however often it registered.
TEST(CallingWaker, RegisteredWithManySourcesEachReachesItOnce) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    auto [tx1, rx1] = rt::make_queue<int>(4);
    auto [tx2, rx2] = rt::make_queue<int>(4);
    auto [tx3, rx3] = rt::make_queue<int>(4);
    int calls = 0;
    rt::Waker waker(ex, [&] { ++calls; }, rt::Waker::Calling::at_once);
    for (int round = 0; round < 3; ++round) {
      rx1.set_waker(waker);
      rx2.set_waker(waker);
      rx3.set_waker(waker);
    }
    co_await tx1.send(1);
    co_await tx2.send(2);
    co_await tx3.send(3);
    EXPECT_EQ(calls, 3);
  });
}

}  // namespace
