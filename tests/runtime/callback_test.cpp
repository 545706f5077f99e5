#include "runtime/callback.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/broadcast.hpp"
#include "runtime/queue.hpp"
#include "runtime/task.hpp"
#include "support/async.hpp"

namespace {

using Calling = rt::Callback::Calling;

// Lets every handler already queued on the loop run first.
rt::Task<void> next_turn() {
  co_await rt::asio::post(co_await rt::asio::this_coro::executor, rt::asio::use_awaitable);
}

const rt::Callback::OnFailure unexpected = [](std::exception_ptr) { ADD_FAILURE() << "the call threw"; };

// Notifies that come before a posted call runs are answered by that one call,
// on the loop and not inside notify().
TEST(Callback, PostedCallAnswersEveryEarlierNotifyOnce) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    int calls = 0;
    rt::Callback callback(ex, Calling::posted, [&] { ++calls; }, unexpected);
    callback.notify();
    callback.notify();
    callback.notify();
    EXPECT_EQ(calls, 0);
    co_await next_turn();
    EXPECT_EQ(calls, 1);
    callback.notify();
    co_await next_turn();
    EXPECT_EQ(calls, 2);
  });
}

TEST(Callback, NoPostedCallOnceTheCallbackIsGone) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    int calls = 0;
    auto callback = std::make_unique<rt::Callback>(ex, Calling::posted, [&] { ++calls; }, unexpected);
    callback->notify();
    callback.reset();
    co_await next_turn();
    EXPECT_EQ(calls, 0);
  });
}

// At once, the call runs inside each notify: a broadcast's send reaches the
// caller before send() returns.
TEST(Callback, AtOnceCallRunsInsideTheSend) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    auto sender = rt::make_broadcast<int>(4);
    auto receiver = sender.subscribe();
    int received = 0;
    rt::Callback callback(
        ex, Calling::at_once, [&] {
          while (auto event = receiver.try_receive()) ++received;
        },
        unexpected);
    receiver.set_waker(callback);
    sender.send(1);
    EXPECT_EQ(received, 1);
    sender.send(2);
    sender.send(3);
    EXPECT_EQ(received, 3);
    co_return;
  });
}

// One callback registered with more sources than it keeps beside itself is
// reached by each of them, once per notify however often it registered.
TEST(Callback, RegisteredWithManySourcesEachReachesItOnce) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    auto [tx1, rx1] = rt::make_queue<int>(4);
    auto [tx2, rx2] = rt::make_queue<int>(4);
    auto [tx3, rx3] = rt::make_queue<int>(4);
    int calls = 0;
    rt::Callback callback(ex, Calling::at_once, [&] { ++calls; }, unexpected);
    for (int round = 0; round < 3; ++round) {
      rx1.set_waker(callback);
      rx2.set_waker(callback);
      rx3.set_waker(callback);
    }
    co_await tx1.send(1);
    co_await tx2.send(2);
    co_await tx3.send(3);
    EXPECT_EQ(calls, 3);
  });
}

// A call that throws hands the exception to its own failure handler, posted
// or at once: it never reaches the source's sender or the loop.
TEST(Callback, ACallThatThrowsGoesToItsFailureHandler) {
  for (const auto calling : {Calling::posted, Calling::at_once}) {
    test::run([calling](rt::Executor ex) -> rt::Task<void> {
      auto [tx, rx] = rt::make_queue<int>(4);
      std::vector<std::string> failures;
      rt::Callback callback(
          ex, calling, [] { throw std::runtime_error("out of memory"); },
          [&](std::exception_ptr error) { failures.push_back(rt::describe(error)); });
      rx.set_waker(callback);
      EXPECT_TRUE(tx.try_send(1));
      co_await next_turn();
      EXPECT_EQ(failures, std::vector<std::string>{"out of memory"});
    });
  }
}

// The telemetry loop's send notifies every game's writer at once: a writer
// whose failure handler throws too must neither stop the send nor keep the
// games after it from their telemetry.
TEST(Callback, AFailureHandlerThatThrowsStaysInItsCall) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    auto sender = rt::make_broadcast<int>(4);
    auto first = sender.subscribe();
    auto second = sender.subscribe();
    rt::Callback broken(
        ex, Calling::at_once, [] { throw std::runtime_error("write failed"); },
        [](std::exception_ptr) { throw std::runtime_error("and so did its report"); });
    int reached = 0;
    rt::Callback healthy(ex, Calling::at_once, [&] { ++reached; }, unexpected);
    first.set_waker(broken);
    second.set_waker(healthy);
    EXPECT_NO_THROW(sender.send(1));
    EXPECT_NO_THROW(sender.send(2));
    EXPECT_EQ(reached, 2);
    co_return;
  });
}

}  // namespace
