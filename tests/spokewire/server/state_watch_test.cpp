#include "spokewire/server/state_watch.hpp"

#include <gtest/gtest.h>

#include <string>

#include "runtime/asio.hpp"
#include "runtime/callback.hpp"
#include "runtime/limits.hpp"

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
  rt::Clock::time_point now{};
  StateWatch watch([&] { return now; });
  watch.set_waker(writer);

  feed.offer(weighing(86.0f));
  EXPECT_FALSE(watch.ready()) << "a game that never asked";
  EXPECT_EQ(woken, 0);

  watch.start(feed.subscribe());
  EXPECT_TRUE(watch.ready());
  EXPECT_EQ(received(watch), state_text(weighing(86.0f)));
  EXPECT_FALSE(watch.ready());
  EXPECT_FALSE(watch.try_receive());

  now += rt::limits::state_interval;
  feed.offer(weighing(86.0f));  // unchanged: nothing to tell
  EXPECT_FALSE(watch.ready());
  feed.offer(weighing(80.0f));
  feed.offer(weighing(81.0f));
  EXPECT_EQ(woken, 2);
  EXPECT_EQ(received(watch), state_text(weighing(81.0f))) << "only the newest";
  EXPECT_FALSE(watch.ready());

  now += rt::limits::state_interval;
  watch.start(feed.subscribe());  // asked again: the current state again
  EXPECT_EQ(received(watch), state_text(weighing(81.0f)));
}

// Another game that changes the state or asks for it every few milliseconds
// gives this watcher no more than one text per interval: what comes sooner
// waits, and the newest goes out once the interval is over.
TEST(StateWatch, AtMostOneTextPerIntervalWhateverChangesOrAsks) {
  rt::asio::io_context io;
  StateFeed feed;
  rt::Callback writer(io.get_executor(), rt::Callback::Calling::at_once, [] {}, [](std::exception_ptr) {});
  rt::Clock::time_point now{};
  StateWatch watch([&] { return now; });
  watch.set_waker(writer);
  feed.offer(weighing(59.0f));
  watch.start(feed.subscribe());
  EXPECT_TRUE(watch.try_receive());

  const auto step = std::chrono::milliseconds(10);
  int received_texts = 0;
  for (int i = 0; i < 90; ++i) {  // 0.9 s of a storm, after the text at 0
    now += step;
    feed.offer(weighing(60.0f + static_cast<float>(i)));
    watch.start(feed.subscribe());
    if (watch.try_receive()) ++received_texts;
  }
  EXPECT_EQ(received_texts, 3) << "at 0.25, 0.5 and 0.75 s";
  now += rt::limits::state_interval;
  EXPECT_EQ(received(watch), state_text(weighing(149.0f))) << "the newest, once due";
}

}  // namespace
}  // namespace spokewire
