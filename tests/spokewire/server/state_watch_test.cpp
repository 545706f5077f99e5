#include "spokewire/server/state_watch.hpp"

#include <gtest/gtest.h>

#include <string>

#include "runtime/asio.hpp"
#include "runtime/callback.hpp"

namespace spokewire {
namespace {

StateReport weighing(float kg) {
  StateReport report;
  report.weight_kg = kg;
  return report;
}

std::string received(StateWatch& watch) {
  const auto text = watch.try_receive();
  return text ? *text : "(nothing)";
}

TEST(StateWatch, IdleUntilStartedThenTheCurrentStateAtOnceAndEachChangeOnce) {
  rt::asio::io_context io;
  StateFeed feed;
  feed.offer(weighing(85.0f));
  int woken = 0;
  // The writer's waker: called inside each publication.
  rt::Callback writer(io.get_executor(), rt::Callback::Calling::at_once, [&] { ++woken; }, [](std::exception_ptr) {});
  StateWatch watch;
  watch.set_waker(writer);

  feed.offer(weighing(86.0f));
  EXPECT_FALSE(watch.ready()) << "a game that never asked";
  EXPECT_EQ(woken, 0);

  watch.start(feed.subscribe());
  EXPECT_TRUE(watch.ready());
  EXPECT_EQ(received(watch), state_text(weighing(86.0f)));
  EXPECT_FALSE(watch.ready());
  EXPECT_FALSE(watch.try_receive());

  feed.offer(weighing(86.0f));  // unchanged: nothing to tell
  EXPECT_FALSE(watch.ready());
  feed.offer(weighing(80.0f));
  feed.offer(weighing(81.0f));
  EXPECT_EQ(woken, 2);
  EXPECT_EQ(received(watch), state_text(weighing(81.0f))) << "only the newest";
  EXPECT_FALSE(watch.ready());

  watch.start(feed.subscribe());  // asked again: the current state again
  EXPECT_EQ(received(watch), state_text(weighing(81.0f)));
}

}  // namespace
}  // namespace spokewire
