#include "runtime/broadcast.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/async.hpp"

namespace {

using Receiver = rt::BroadcastReceiver<std::string>;

std::string text_of(const Receiver::Event& e) {
  return *std::get<std::shared_ptr<const std::string>>(e);
}

TEST(Broadcast, ReceiverSeesOnlyWhatWasSentAfterItSubscribed) {
  auto tx = rt::make_broadcast<std::string>(64);
  EXPECT_FALSE(tx.send("before anyone"));
  auto early = tx.subscribe();
  tx.send("one");
  auto late = tx.subscribe();
  tx.send("two");
  EXPECT_EQ(text_of(*early.try_receive()), "one");
  EXPECT_EQ(text_of(*early.try_receive()), "two");
  EXPECT_EQ(text_of(*late.try_receive()), "two");
  EXPECT_FALSE(late.try_receive());
}

TEST(Broadcast, SlowReceiverLosesTheOldestAndIsToldHowMany) {
  auto tx = rt::make_broadcast<std::string>(64);
  auto rx = tx.subscribe();
  for (int i = 0; i < 70; ++i) tx.send(std::to_string(i));
  auto first = rx.try_receive();
  ASSERT_TRUE(std::holds_alternative<rt::Lagged>(*first));
  EXPECT_EQ(std::get<rt::Lagged>(*first).missed, 6u);
  EXPECT_EQ(text_of(*rx.try_receive()), "6");
}

TEST(Broadcast, ClosedOnceEverySenderIsGone) {
  test::run([](rt::Executor) -> rt::Task<void> {
    auto tx = std::make_unique<rt::BroadcastSender<std::string>>(rt::make_broadcast<std::string>(4));
    auto copy = std::make_unique<rt::BroadcastSender<std::string>>(*tx);
    auto rx = tx->subscribe();
    copy->send("last");
    tx.reset();
    copy.reset();
    EXPECT_EQ(text_of(co_await rx.receive()), "last");
    EXPECT_TRUE(std::holds_alternative<rt::Closed>(co_await rx.receive()));
  });
}

}  // namespace
