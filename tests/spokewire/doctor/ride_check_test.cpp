#include "spokewire/doctor/ride_check.hpp"

#include <gtest/gtest.h>

namespace spokewire::doctor {
namespace {

diagnosis::Timeline ride(std::int64_t answer_p99, std::vector<diagnosis::Gap> gaps, int games) {
  diagnosis::Timeline t;
  t.last_ms = 60000;
  diagnosis::DeviceActivity kickr;
  kickr.address = "C4:DE:11:22:33:44";
  kickr.name = "KICKR";
  kickr.connects = 1;
  kickr.notifications = 240;
  kickr.connected_ms = 60000;
  kickr.gaps = std::move(gaps);
  t.devices.push_back(kickr);
  t.answer_ms = {answer_p99 / 2, answer_p99, answer_p99, 20};
  t.games_now = games;
  t.game_last_message_ms = 58000;
  return t;
}

std::vector<std::string> warnings(const Findings& findings) {
  std::vector<std::string> checks;
  for (const auto& f : findings) {
    if (f.level != Level::ok) checks.push_back(f.check);
  }
  return checks;
}

TEST(DoctorRide, SlowAnswersGapsAndControlLossesAreWarnings) {
  EXPECT_EQ(warnings(ride_findings(ride(300, {}, 1))), std::vector<std::string>{});
  EXPECT_EQ(warnings(ride_findings(ride(900, {}, 1))), std::vector<std::string>{"answers"});
  EXPECT_EQ(warnings(ride_findings(ride(300, {{1000, 4000}}, 1))), std::vector<std::string>{"gaps"});
  auto lost = ride(300, {}, 1);
  lost.control_losses.push_back({5000, "C4:DE:11:22:33:44"});
  EXPECT_EQ(warnings(ride_findings(lost)), std::vector<std::string>{"control"});
  const auto slow = ride_findings(ride(900, {}, 1));
  EXPECT_EQ(slow[1].text, "The trainer answers control slowly: p99 900 ms, max 900 ms (it should within 500 ms).");
}

TEST(DoctorRide, TheGameAndWhenItLastSentSomething) {
  EXPECT_EQ(game_finding(ride(300, {}, 1)),
            (Finding{"game", Level::ok, "A game is connected; it last sent a message 2.0 s ago.", ""}));
  EXPECT_EQ(game_finding(ride(300, {}, 0)).level, Level::warning);
  auto page_only = ride(300, {}, 0);
  page_only.pages_now = 1;
  EXPECT_EQ(game_finding(page_only),
            (Finding{"game", Level::warning, "No game is connected, only the status page.",
                     "start the game and choose spokewire as its trainer connection"}));
}

TEST(DoctorRide, TheStatusPageIsNoGame) {
  using namespace std::chrono_literals;
  const auto start = rt::Clock::now();
  central::trace::Recorder trace({"0.1.0", "linux", "system"}, std::nullopt, false, start);
  trace.record("game_connect", {{"page", true}}, start);
  trace.record("game_in", {{"text", R"({"t":"watch_log"})"}, {"page", true}}, start + 1s);
  trace.record("game_connect", nlohmann::json::object(), start + 2s);
  trace.record("game_disconnect", nlohmann::json::object(), start + 3s);
  EXPECT_EQ(game_finding(*diagnosis::read_timeline(trace.recent())).text, "No game is connected, only the status page.");
  trace.record("game_disconnect", {{"page", true}}, start + 4s);
  EXPECT_EQ(game_finding(*diagnosis::read_timeline(trace.recent())).text, "No game is connected.");
}

}  // namespace
}  // namespace spokewire::doctor

namespace spokewire::doctor {
namespace {

using namespace std::chrono_literals;

// The bridge's own trace: a game connected a minute ago and sent "erg" 10 s
// ago, a trainer whose answers take 800 ms.
TEST(DoctorRide, TheBridgesOwnTraceGivesTheRideAndTheGame) {
  const auto start = rt::Clock::now();
  central::trace::Recorder trace({"0.1.0", "linux", "system"}, std::nullopt, false, start);
  trace.record("game_connect", nlohmann::json::object(), start);
  // The status page, whose messages say nothing of the game.
  trace.record("game_connect", {{"page", true}}, start + 1s);
  trace.record("game_in", {{"text", R"({"t":"watch_log"})"}, {"page", true}}, start + 58s);
  trace.record("connect", {{"address", "C4:DE:11:22:33:44"}, {"ok", true}}, start + 1s);
  for (auto t = 1250ms; t < 60s; t += 250ms) {
    trace.record("notify", {{"address", "C4:DE:11:22:33:44"}, {"uuid", "2ad2"}, {"hex", "4400"}}, start + t);
  }
  trace.record("game_in", {{"text", R"({"t":"erg","watts":200})"}}, start + 50s);
  trace.record("write", {{"address", "C4:DE:11:22:33:44"}, {"uuid", "2ad9"}, {"hex", "05c800"}, {"ok", true},
                         {"ack_ms", 20}},
               start + 50020ms);
  trace.record("notify", {{"address", "C4:DE:11:22:33:44"}, {"uuid", "2ad9"}, {"hex", "800501"}}, start + 50800ms);
  trace.record("notify", {{"address", "C4:DE:11:22:33:44"}, {"uuid", "2ad2"}, {"hex", "4400"}}, start + 60s);
  const auto findings = recent_ride_findings(trace);
  std::vector<std::string> seen;
  for (const auto& f : findings) seen.push_back(f.check + " " + std::string(level_name(f.level)));
  EXPECT_EQ(seen, (std::vector<std::string>{"rate ok", "answers warning", "game ok"}));
  EXPECT_EQ(findings.back().text, "A game is connected; it last sent a message 10.0 s ago.");
}

}  // namespace
}  // namespace spokewire::doctor
