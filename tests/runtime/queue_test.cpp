#include "runtime/queue.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "runtime/task.hpp"
#include "support/async.hpp"

namespace {

using namespace std::chrono_literals;

TEST(Queue, FullQueueMakesSendersWaitAndKeepsTheirOrder) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    auto [tx, rx] = rt::make_queue<int>(2);
    EXPECT_EQ(co_await tx.send(1), rt::SendStatus::sent);
    EXPECT_EQ(co_await tx.send(2), rt::SendStatus::sent);
    std::vector<rt::SendStatus> late;
    for (int v : {3, 4}) {
      rt::detach(ex, [](std::vector<rt::SendStatus>& out, rt::QueueSender<int> sender, int value) -> rt::Task<void> {
        out.push_back(co_await sender.send(value));
      }(late, tx, v));
    }
    co_await test::sleep_for(5ms);
    EXPECT_TRUE(late.empty());  // both wait for room
    EXPECT_EQ(rx.size(), 2u);
    // A newcomer's try_send cannot overtake the waiting senders.
    EXPECT_FALSE(tx.try_send(99));
    std::vector<int> got;
    for (int i = 0; i < 4; ++i) got.push_back(*co_await rx.receive());
    EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 4}));
    co_await test::sleep_for(1ms);
    EXPECT_EQ(late, (std::vector<rt::SendStatus>{rt::SendStatus::sent, rt::SendStatus::sent}));
  });
}

TEST(Queue, SendFailsOnceTheReceiverIsGoneEvenWhileWaiting) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    auto [tx, rx] = rt::make_queue<int>(1);
    auto receiver = std::make_unique<rt::QueueReceiver<int>>(std::move(rx));
    EXPECT_EQ(co_await tx.send(1), rt::SendStatus::sent);
    std::optional<rt::SendStatus> waiting;
    rt::detach(ex, [](std::optional<rt::SendStatus>& out, rt::QueueSender<int>& sender) -> rt::Task<void> {
      out = co_await sender.send(2);
    }(waiting, tx));
    co_await test::sleep_for(2ms);
    EXPECT_FALSE(waiting);
    receiver.reset();
    co_await test::sleep_for(2ms);
    EXPECT_EQ(waiting, rt::SendStatus::closed);
    EXPECT_EQ(co_await tx.send(3), rt::SendStatus::closed);
  });
}

TEST(Queue, ReceiverSeesClosedOnlyAfterDrainingOnceEverySenderIsGone) {
  test::run([](rt::Executor) -> rt::Task<void> {
    auto [tx, rx] = rt::make_queue<int>(4);
    auto second = std::make_unique<rt::QueueSender<int>>(tx);
    co_await tx.send(7);
    { auto gone = std::move(tx); }
    EXPECT_FALSE(rx.closed());  // one sender left
    co_await second->send(8);
    second.reset();
    EXPECT_EQ(co_await rx.receive(), 7);
    EXPECT_EQ(co_await rx.receive(), 8);
    EXPECT_EQ(co_await rx.receive(), std::nullopt);
    EXPECT_TRUE(rx.closed());
  });
}

TEST(Queue, BoundedSendGivesUpAndDropsTheValue) {
  test::run([](rt::Executor) -> rt::Task<void> {
    auto [tx, rx] = rt::make_queue<int>(1);
    co_await tx.send(1);
    const auto started = rt::Clock::now();
    EXPECT_EQ(co_await tx.send(2, 20ms), rt::SendStatus::timed_out);
    EXPECT_GE(rt::Clock::now() - started, 20ms);
    EXPECT_EQ(rx.try_receive(), 1);
    EXPECT_EQ(rx.try_receive(), std::nullopt);  // the timed-out value never arrives
    EXPECT_EQ(co_await tx.send(3, 20ms), rt::SendStatus::sent);
  });
}

}  // namespace
