#include "central/replay/replay_peripheral.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "support/async.hpp"
#include "support/log_capture.hpp"

namespace central::replay {
namespace {

using namespace std::chrono_literals;

const std::vector<std::string> ride = {
    R"({"format":"spokewire-trace","version":1})",
    R"({"ms":10,"ev":"adv","address":"C4:DE:11:22:33:44","name":"KICKR","services":["1826"]})",
    R"({"ms":20,"ev":"connect","address":"C4:DE:11:22:33:44","ok":false,"error":"le-connection-abort-by-local"})",
    R"({"ms":100,"ev":"connect","address":"C4:DE:11:22:33:44","ok":true})",
    R"({"ms":100,"ev":"discover","address":"C4:DE:11:22:33:44","ok":true,"characteristics":["2ad2","2ad9"]})",
    R"({"ms":101,"ev":"write","address":"C4:DE:11:22:33:44","uuid":"2ad9","hex":"05c800","ok":true,"ack_ms":5})",
    R"({"ms":131,"ev":"notify","address":"C4:DE:11:22:33:44","uuid":"2ad9","hex":"800501"})",
    R"({"ms":150,"ev":"notify","address":"C4:DE:11:22:33:44","uuid":"2ad2","hex":"4400c800"})",
    // The link ends 1.5 s after the answer is due, so a slow machine still sees the answer first.
    R"({"ms":1600,"ev":"stream_end","address":"C4:DE:11:22:33:44"})",
    R"({"ms":1610,"ev":"telemetry","text":"{}"})",
};

struct Played {
  std::vector<std::string> first_connect;
  std::vector<std::uint8_t> answer;
  std::vector<std::uint8_t> measurement;
  bool stream_ended = false;
};

rt::Task<Played> play(rt::Executor ex, std::vector<std::uint8_t> written) {
  auto recording = read_recording(ride);
  EXPECT_TRUE(recording) << recording.error().chain();
  auto device = std::make_shared<ReplayPeripheral>(ex, recording->devices.at(0));
  Played played;
  auto refused = co_await device->connect();
  played.first_connect.push_back(refused ? "ok" : refused.error().message());
  EXPECT_TRUE(co_await device->connect());
  EXPECT_TRUE(co_await device->discover_services());
  auto stream = co_await device->notifications();
  EXPECT_TRUE(co_await device->write_with_response(uuids::fitness_machine_control_point, written));
  for (auto n = co_await stream->receive(); n; n = co_await stream->receive()) {
    (n->characteristic == uuids::fitness_machine_control_point ? played.answer : played.measurement) = n->value;
  }
  played.stream_ended = !(co_await device->is_connected()).value();
  co_return played;
}

TEST(Replay, ADeviceDoesWhatTheRecordingSaysConnectionByConnection) {
  test::LogCapture log;
  const auto played = test::run([](rt::Executor ex) { return play(ex, {0x05, 0xc8, 0x00}); });
  EXPECT_EQ(played.first_connect, std::vector<std::string>{"le-connection-abort-by-local"});
  EXPECT_EQ(played.answer, (std::vector<std::uint8_t>{0x80, 0x05, 0x01}));
  EXPECT_EQ(played.measurement, (std::vector<std::uint8_t>{0x44, 0x00, 0xc8, 0x00}));
  EXPECT_TRUE(played.stream_ended);
  EXPECT_TRUE(log.at_least(rt::log::Level::warn).empty());
}

TEST(Replay, AWriteThatDiffersIsLoggedAndAnsweredAsRecorded) {
  test::LogCapture log;
  const auto played = test::run([](rt::Executor ex) { return play(ex, {0x05, 0x96, 0x00}); });
  EXPECT_EQ(played.answer, (std::vector<std::uint8_t>{0x80, 0x05, 0x01}));
  const auto warnings = log.at_least(rt::log::Level::warn);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].line.starts_with("replay diverged: wrote 059600, the recording has 05c800")) << warnings[0].line;
}

TEST(Replay, ATraceIsRecognisedByItsHeader) {
  EXPECT_EQ(read_recording({R"({"format":"other"})"}).error().message(),
            "not a spokewire trace: its first line has no \"format\":\"spokewire-trace\"");
  // A crash cuts the last line short: the rest still plays.
  auto cut = ride;
  cut.push_back(R"({"ms":1620,"ev":"no)");
  EXPECT_TRUE(read_recording(cut));
}

}  // namespace
}  // namespace central::replay
