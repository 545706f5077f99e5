#include "runtime/essential_task.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>

#include "support/async.hpp"
#include "support/log_capture.hpp"

namespace {

using namespace std::chrono_literals;

const rt::Restarts quick{1ms, 4ms, 3, 1h};

// The error a task ends the bridge with, as its chain.
rt::Task<std::string> ending(rt::Task<rt::Error> task) { co_return (co_await std::move(task)).chain(); }

// A task that throws is reported and started again, with growing pauses,
// until it has ended too often; then the bridge is given the error to end with.
TEST(EssentialTask, ThrowingTaskIsStartedAgainThenEndsTheBridge) {
  test::LogCapture log;
  int starts = 0;
  const auto error = test::run([&](rt::Executor) {
    return ending(rt::keep_running("telemetry loop", [&]() -> rt::Task<void> {
      ++starts;
      throw std::runtime_error("boom");
      co_return;
    }, quick));
  });
  EXPECT_EQ(starts, 3);
  EXPECT_EQ(error, "telemetry loop keeps ending: boom");
  EXPECT_EQ(log.count(rt::log::Level::err, "telemetry loop ended: boom; starting it again"), 2u);
  EXPECT_EQ(log.count(rt::log::Level::err, "telemetry loop ended: boom; it keeps ending, so the bridge ends"), 1u);
}

// A task that returns has ended just the same: an essential task never does.
TEST(EssentialTask, ReturningTaskCountsAsEnded) {
  test::LogCapture log;
  int starts = 0;
  const auto error = test::run([&](rt::Executor) {
    return ending(rt::keep_running("supervisor", [&]() -> rt::Task<void> {
      ++starts;
      co_return;
    }, quick));
  });
  EXPECT_EQ(starts, 3);
  EXPECT_EQ(error, "supervisor keeps ending: it returned");
}

// Ends that lie further apart than the window never end the bridge.
TEST(EssentialTask, RareEndsAreOutlived) {
  test::LogCapture log;
  int starts = 0;
  const rt::Restarts forgetful{1ms, 1ms, 2, 0ms};
  test::run([&](rt::Executor ex) -> rt::Task<void> {
    rt::asio::co_spawn(ex, ending(rt::keep_running("supervisor", [&]() -> rt::Task<void> {
      ++starts;
      co_await test::sleep_for(1ms);
      throw std::runtime_error("lost");
    }, forgetful)), rt::asio::detached);
    while (starts < 10) co_await test::sleep_for(1ms);
  });
  EXPECT_GE(starts, 10);
}

TEST(EssentialTask, ListenerThatThrowsEndsTheBridge) {
  test::LogCapture log;
  const auto error = test::run([&](rt::Executor) {
    return ending(rt::run_until_failure("accept loop", []() -> rt::Task<rt::Error> {
      throw std::runtime_error("no more sockets");
      co_return rt::Error("unreached");
    }()));
  });
  EXPECT_EQ(error, "accept loop ended: no more sockets");
  EXPECT_TRUE(log.has(rt::log::Level::err, "accept loop ended: no more sockets; the bridge ends"));
}

TEST(EssentialTask, ListenerErrorEndsTheBridge) {
  test::LogCapture log;
  const auto error = test::run([&](rt::Executor) {
    return ending(
        rt::run_until_failure("accept loop", []() -> rt::Task<rt::Error> { co_return rt::Error("closed"); }()));
  });
  EXPECT_EQ(error, "accept loop ended: closed");
}

}  // namespace
