// Windows' callbacks reach the loop only while the loop lives.

#include "central/winrt/on_loop.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace central::winrt {
namespace {

TEST(OnLoop, CallbacksThatComeAfterTheLoopIsGoneAreDropped) {
  auto owner = std::make_shared<int>(0);
  std::function<void(int)> event;
  Callback<int> reply;
  {
    rt::asio::io_context io;
    event = on_loop(io.get_executor(), std::weak_ptr<int>(owner), [](int& o, int value) { o = value; });
    PendingReply<int> pending(io.get_executor());
    reply = pending.callback();
    event(1);
    io.run();
    EXPECT_EQ(*owner, 1);
    event(2);  // posted, never run: the loop ends with it queued
  }
  // A completion and an event in flight while the bridge exits.
  event(3);
  reply(4);
  EXPECT_EQ(*owner, 1);
}

}  // namespace
}  // namespace central::winrt
