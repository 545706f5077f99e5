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
}

}  // namespace
}  // namespace spokewire::doctor
