#include "runtime/recent_log.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/logger.h>

#include "support/async.hpp"

namespace {

using rt::log::LogWatch;
using rt::log::Record;
using rt::log::RecentLog;

Record line(int n) { return Record{"2026-12-17T05:00:00.000Z", "warn", "spokewire", "line " + std::to_string(n)}; }

std::vector<std::string> drain(LogWatch& watch) {
  std::vector<std::string> messages;
  while (auto record = watch.try_receive()) messages.push_back(record->message);
  return messages;
}

std::vector<std::string> messages(int first, int last) {
  std::vector<std::string> out;
  for (int n = first; n <= last; ++n) out.push_back("line " + std::to_string(n));
  return out;
}

void start(LogWatch& watch, rt::asio::io_context& io) {
  rt::Waker waker(io.get_executor());
  watch.set_waker(waker);
  watch.start();
}

TEST(LogWatch, StartsWithTheLastFiftyOldestFirstThenEveryLaterLine) {
  rt::asio::io_context io;
  auto ring = std::make_shared<RecentLog>();
  for (int n = 0; n < 60; ++n) ring->add(line(n));
  LogWatch watch(ring);
  EXPECT_FALSE(watch.ready());
  EXPECT_FALSE(watch.try_receive()) << "a watch that was not started gives nothing";

  rt::Waker waker(io.get_executor());
  watch.set_waker(waker);
  watch.start();
  EXPECT_TRUE(watch.ready());
  EXPECT_EQ(drain(watch), messages(10, 59));
  EXPECT_FALSE(watch.ready());

  ring->add(line(60));
  watch.start();  // again: no second replay
  EXPECT_EQ(drain(watch), messages(60, 60));
}

TEST(LogWatch, AFreshRingReplaysWhatItHas) {
  rt::asio::io_context io;
  auto ring = std::make_shared<RecentLog>();
  ring->add(line(1));
  LogWatch watch(ring);
  start(watch, io);
  EXPECT_EQ(drain(watch), messages(1, 1));
}

TEST(LogWatch, AReaderThatFellBehindTheRingSkipsWhatItMissed) {
  rt::asio::io_context io;
  auto ring = std::make_shared<RecentLog>(8);
  LogWatch watch(ring);
  start(watch, io);
  for (int n = 0; n < 12; ++n) ring->add(line(n));
  EXPECT_EQ(drain(watch), messages(4, 11));
}

// Long lines fill the ring's bytes before its lines: the oldest are let go.
TEST(LogWatch, TheRingHoldsABoundedNumberOfBytes) {
  rt::asio::io_context io;
  auto ring = std::make_shared<RecentLog>(256, 64 * 1024);
  for (int n = 0; n < 100; ++n) {
    ring->add(Record{"2026-12-17T05:00:00.000Z", "warn", "spokewire",
                     "line " + std::to_string(n) + std::string(4000, 'x')});
  }
  LogWatch watch(ring);
  start(watch, io);
  const auto kept = drain(watch);
  EXPECT_GE(kept.size(), 14u);
  EXPECT_LE(kept.size(), 16u);
  EXPECT_TRUE(kept.back().starts_with("line 99x"));
}

// A flood of one kind of line lets go of its own oldest lines: a warning of
// another kind logged before it is still replayed.
TEST(LogWatch, AFloodOfOneKindKeepsOtherKindsInTheReplay) {
  rt::asio::io_context io;
  auto ring = std::make_shared<RecentLog>(256, 256 * 1024, 25);
  ring->add(Record{"2026-12-17T05:00:00.000Z", "warn", "trainer::ble", "trainer connection lost"});
  for (int n = 0; n < 500; ++n) {
    ring->add(Record{"2026-12-17T05:00:01.000Z", "warn", "spokewire",
                     "websocket handshake failed: origin http://" + std::to_string(n) + ".example not allowed"});
  }
  ring->add(line(1));
  LogWatch watch(ring);
  start(watch, io);
  const auto replay = drain(watch);
  ASSERT_EQ(replay.size(), 27u);
  EXPECT_EQ(replay.front(), "trainer connection lost");
  EXPECT_EQ(replay[1], "websocket handshake failed: origin http://475.example not allowed");
  EXPECT_EQ(replay.back(), "line 1");
}

TEST(LogWatch, ALineLoggedOnAnotherThreadWakesTheWatchOnItsOwnLoop) {
  auto ring = std::make_shared<RecentLog>();
  const auto received = test::run([&](rt::Executor ex) -> rt::Task<std::string> {
    rt::Waker waker(ex);
    LogWatch watch(ring);
    watch.set_waker(waker);
    watch.start();
    std::thread writer([&] { ring->add(line(7)); });
    co_await waker.wait();
    writer.join();
    co_return watch.try_receive().value().message;
  }, std::chrono::seconds(5));
  EXPECT_EQ(received, "line 7");
}

TEST(RecentSink, KeepsWarningsAndErrorsWithTheirTargetAndUtcTime) {
  auto ring = std::make_shared<RecentLog>();
  spdlog::logger logger("trainer::ble", rt::log::make_recent_sink(ring));
  logger.set_level(spdlog::level::trace);
  logger.info("connected");
  logger.warn("trainer connection lost: {}", "timeout");
  logger.error("notifications failed");

  rt::asio::io_context io;
  LogWatch watch(ring);
  start(watch, io);
  const auto warn = watch.try_receive().value();
  EXPECT_EQ(warn.level, "warn");
  EXPECT_EQ(warn.target, "trainer::ble");
  EXPECT_EQ(warn.message, "trainer connection lost: timeout");
  EXPECT_TRUE(std::regex_match(warn.time, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)"))) << warn.time;
  const auto error = watch.try_receive().value();
  EXPECT_EQ(error.level, "error");
  EXPECT_EQ(error.message, "notifications failed");
  EXPECT_FALSE(watch.try_receive()) << "INFO lines are not kept";
}

}  // namespace
