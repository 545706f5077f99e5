#include "central/trace/recorder.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace central::trace {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

RunInfo run() { return {"1.2.3", "linux", "virtual:/w.json"}; }

TEST(TraceFormat, BytesAreLowercaseHexAndAssignedNumbersShort) {
  const struct {
    std::vector<std::uint8_t> bytes;
    std::string text;
  } cases[] = {{{0x05, 0xc8, 0x00}, "05c800"}, {{}, ""}, {{0xff, 0x0a}, "ff0a"}};
  for (const auto& c : cases) EXPECT_EQ(hex(c.bytes), c.text);
  EXPECT_EQ(uuid_text(uuids::fitness_machine_control_point), "2ad9");
  EXPECT_EQ(uuid_text(*Uuid::parse("a026e005-0a7d-4ab3-97fa-f1500f9feb8b")), "a026e005-0a7d-4ab3-97fa-f1500f9feb8b");
}

TEST(TraceFormat, TheHeaderAndEachEventCarryTheirFixedNames) {
  const auto start = rt::Clock::now();
  Recorder recorder(run(), std::nullopt, false, start);
  recorder.record("write", {{"hex", "05c800"}}, start + 1234ms);
  const auto lines = recorder.recent();
  ASSERT_EQ(lines.size(), 2u);
  const auto header = json::parse(lines[0]);
  EXPECT_EQ(header["format"], "spokewire-trace");
  EXPECT_EQ(header["version"], 1);
  EXPECT_EQ(header["spokewire"], "1.2.3");
  EXPECT_EQ(header["backend"], "virtual:/w.json");
  EXPECT_TRUE(header["start"].is_string());
  EXPECT_EQ(lines[1], R"({"ms":1234,"ev":"write","hex":"05c800"})");
}

TEST(TraceFormat, TelemetryIsRecordedOnceASecond) {
  const auto start = rt::Clock::now();
  Recorder recorder(run(), std::nullopt, false, start);
  for (auto t = 0ms; t < 3s; t += 250ms) recorder.telemetry("{}", start + t);
  EXPECT_EQ(recorder.ring().size(), 3u);
}

TEST(TraceFile, EveryLineIsInTheFileAsSoonAsItIsRecorded) {
  const auto path = (std::filesystem::temp_directory_path() / "spokewire-recorder-test.trace").string();
  auto file = TraceFile::open(path);
  ASSERT_TRUE(file);
  Recorder recorder(run(), std::move(file.value()));
  recorder.record("connect", {{"address", "C4:DE:11:22:33:44"}, {"ok", true}});
  std::ifstream in(path);
  std::string header, event;
  ASSERT_TRUE(std::getline(in, header));
  ASSERT_TRUE(std::getline(in, event));
  EXPECT_EQ(json::parse(event)["ev"], "connect");
  std::remove(path.c_str());
}

TEST(TraceFile, AFileThatCannotBeMadeIsAnError) {
  auto file = TraceFile::open("/nonexistent-folder/x.trace");
  ASSERT_FALSE(file);
  EXPECT_NE(file.error().message().find("cannot write the trace to /nonexistent-folder/x.trace"), std::string::npos);
}

TEST(Anonymise, AddressesAndNamesBecomeStablePlaceholdersAlsoInsideTexts) {
  Recorder recorder(run(), std::nullopt, true);
  // The game names the trainer before the trace has seen it.
  recorder.record("game_in", {{"text", R"({"t":"connect","id":"c4:de:11:22:33:44"})"}});
  recorder.record("adv", {{"address", "C4:DE:11:22:33:44"}, {"name", "KICKR CORE 1234"}, {"rssi", -50}});
  recorder.record("adv", {{"address", "D1:00:00:00:00:09"}, {"name", "HRM Pro"}});
  recorder.record("game_in", {{"text", R"({"t":"connect","id":"c4:de:11:22:33:44"})"}});
  recorder.record("game_out", {{"text", R"({"device":"KICKR CORE 1234"})"}});
  recorder.record("connect", {{"address", "C4:DE:11:22:33:44"}, {"ok", false}, {"error", "KICKR CORE 1234 went"}});
  auto lines = recorder.recent();
  EXPECT_EQ(json::parse(lines[1])["text"], R"({"t":"connect","id":"00:00:00:00:00:01"})");
  lines.erase(lines.begin() + 1);
  EXPECT_EQ(json::parse(lines[1])["address"], "00:00:00:00:00:01");
  EXPECT_EQ(json::parse(lines[1])["name"], "Device 1");
  EXPECT_EQ(json::parse(lines[2])["address"], "00:00:00:00:00:02");
  EXPECT_EQ(json::parse(lines[3])["text"], R"({"t":"connect","id":"00:00:00:00:00:01"})");
  EXPECT_EQ(json::parse(lines[4])["text"], R"({"device":"Device 1"})");
  EXPECT_EQ(json::parse(lines[5])["address"], "00:00:00:00:00:01");
  EXPECT_EQ(json::parse(lines[5])["error"], "Device 1 went");
  for (const auto& line : lines) {
    EXPECT_EQ(line.find("KICKR"), std::string::npos) << line;
    EXPECT_EQ(line.find("C4:DE"), std::string::npos) << line;
  }
  // The file the backend was given may name the rider: only its kind stays.
  EXPECT_EQ(json::parse(lines[0])["backend"], "virtual");
}

}  // namespace
}  // namespace central::trace
