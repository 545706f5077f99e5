#include "spokewire/diagnosis/timeline.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace spokewire::diagnosis {
namespace {

const std::string header = R"({"format":"spokewire-trace","version":1,"spokewire":"0.1.0"})";
const std::string trainer = R"("address":"C4:DE:11:22:33:44")";

std::string event(int ms, const std::string& ev, const std::string& rest = "") {
  return "{\"ms\":" + std::to_string(ms) + ",\"ev\":\"" + ev + "\"," + trainer + (rest.empty() ? "" : "," + rest) + "}";
}

std::string measurement(int ms) { return event(ms, "notify", R"("uuid":"2ad2","hex":"4400")"); }

// A trainer that reports four times a second, with a 3 s silence, two control
// writes answered 40 and 600 ms after they began, a refused one, and a loss of control.
std::vector<std::string> ride() {
  std::vector<std::string> lines{header, event(0, "adv", R"("name":"KICKR","rssi":-84)"),
                                 event(10, "connect", R"("ok":true)")};
  for (int ms = 250; ms <= 2000; ms += 250) lines.push_back(measurement(ms));
  for (int ms = 5000; ms <= 6000; ms += 250) lines.push_back(measurement(ms));
  lines.push_back(event(5010, "write", R"("uuid":"2ad9","hex":"05c800","ok":true,"ack_ms":10)"));
  lines.push_back(event(5040, "notify", R"("uuid":"2ad9","hex":"800501")"));
  lines.push_back(event(5400, "write", R"("uuid":"2ad9","hex":"059600","ok":true,"ack_ms":100)"));
  lines.push_back(event(5900, "notify", R"("uuid":"2ad9","hex":"800501")"));
  lines.push_back(event(5950, "write", R"("uuid":"2ad9","hex":"059600","ok":false,"error":"busy","ack_ms":2)"));
  lines.push_back(event(5960, "notify", R"("uuid":"2ada","hex":"ff")"));
  lines.push_back(R"({"ms":6100,"ev":"game_out","text":"{\"message\":\"bad message: x\",\"t\":\"error\"}"})");
  lines.push_back(event(6200, "stream_end"));
  return lines;
}

TEST(Timeline, ARideGivesRatesGapsAnswerTimesErrorsAndControlLosses) {
  auto timeline = read_timeline(ride());
  ASSERT_TRUE(timeline) << timeline.error().chain();
  ASSERT_EQ(timeline->devices.size(), 1u);
  const auto& kickr = timeline->devices[0];
  EXPECT_EQ(kickr.name, "KICKR");
  EXPECT_EQ(kickr.rssi, -84);
  ASSERT_EQ(kickr.gaps.size(), 1u);
  EXPECT_EQ(kickr.gaps[0].at_ms, 2000);
  EXPECT_EQ(kickr.gaps[0].length_ms, 3000);
  EXPECT_EQ(kickr.link_losses, std::vector<std::int64_t>{6200});
  EXPECT_EQ(timeline->ack_ms.count, 3u);
  EXPECT_EQ(timeline->ack_ms.max, 100);
  EXPECT_EQ(timeline->answer_ms.count, 2u);
  EXPECT_EQ(timeline->answer_ms.max, 600);  // from the write's start, 5300, to 5900
  EXPECT_EQ(timeline->answer_ms.p50, 40);
  ASSERT_EQ(timeline->errors.size(), 2u);
  EXPECT_EQ(timeline->errors[0].text, "write C4:DE:11:22:33:44: busy");
  EXPECT_EQ(timeline->errors[1].text, "to the game: bad message: x");
  ASSERT_EQ(timeline->control_losses.size(), 1u);
  EXPECT_EQ(timeline->control_losses[0].ms, 5960);
}

TEST(Timeline, ADeviceThatReportsOnceASecondHasNoGapsForIt) {
  std::vector<std::string> lines{header, event(0, "connect", R"("ok":true)")};
  for (int ms = 1003; ms <= 10000; ms += 1003) lines.push_back(measurement(ms));
  auto timeline = read_timeline(lines);
  ASSERT_TRUE(timeline);
  EXPECT_TRUE(timeline->devices[0].gaps.empty());
  EXPECT_NEAR(rate_hz(timeline->devices[0]), 0.9, 0.1);
}

TEST(Timeline, AStreamThatEndsAfterTheBridgesOwnDisconnectIsNoLinkLoss) {
  auto timeline = read_timeline({header, event(0, "connect", R"("ok":true)"), event(500, "disconnect", R"("ok":true)"),
                                 event(501, "stream_end")});
  ASSERT_TRUE(timeline);
  EXPECT_TRUE(timeline->devices[0].link_losses.empty());
}

TEST(Timeline, OnlyATraceIsRead) {
  EXPECT_FALSE(read_timeline({R"({"t":"telemetry"})"}));
  EXPECT_FALSE(read_timeline({}));
}

}  // namespace
}  // namespace spokewire::diagnosis
