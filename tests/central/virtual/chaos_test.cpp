#include "central/virtual/chaos.hpp"

#include <gtest/gtest.h>

#include <map>

namespace central::virt {
namespace {

using std::chrono::milliseconds;

const std::vector<ChaosChoice> every_kind = {
    {ChaosKind::refused, 0x03}, {ChaosKind::unanswered},   {ChaosKind::write_error},      {ChaosKind::late_answer},
    {ChaosKind::reset},         {ChaosKind::control_lost}, {ChaosKind::other_app_target},
};

std::vector<ChaosFault> all_of(ChaosSchedule schedule, std::size_t at_most = 100'000) {
  std::vector<ChaosFault> faults;
  while (faults.size() < at_most) {
    auto fault = schedule.next();
    if (!fault) break;
    faults.push_back(*fault);
  }
  return faults;
}

TEST(ChaosSchedule, TheSeedAloneDecidesTheFaultsAndTheirTimes) {
  const Chaos settings{7, 6.0, milliseconds(600'000)};
  const auto first = all_of(ChaosSchedule(settings, every_kind));
  EXPECT_EQ(first, all_of(ChaosSchedule(settings, every_kind)));
  EXPECT_NE(first, all_of(ChaosSchedule(Chaos{8, 6.0, milliseconds(600'000)}, every_kind)));
  // The first faults of seed 7, pinned so that a change of generator or draw shows.
  ASSERT_GE(first.size(), 2u);
  EXPECT_EQ(describe(first[0]) + " at " + std::to_string(first[0].at.count() / 1'000'000) + " ms, " +
                describe(first[1]) + " at " + std::to_string(first[1].at.count() / 1'000'000) + " ms",
            "reset at 11016 ms, next request never answered at 30438 ms");
}

TEST(ChaosSchedule, KeepsItsRateAndItsEndAndDrawsEveryKindOffered) {
  const auto faults = all_of(ChaosSchedule(Chaos{1, 6.0, milliseconds(6'000'000)}, every_kind));
  // 100 minutes at 6 a minute.
  EXPECT_GT(faults.size(), 500u);
  EXPECT_LT(faults.size(), 700u);
  std::map<ChaosKind, int> kinds;
  for (std::size_t i = 0; i < faults.size(); ++i) {
    EXPECT_LE(faults[i].at, milliseconds(6'000'000));
    if (i > 0) {
      EXPECT_GT(faults[i].at, faults[i - 1].at);
    }
    EXPECT_GE(faults[i].watts, 50);
    EXPECT_LE(faults[i].watts, 400);
    EXPECT_GE(faults[i].delay, milliseconds(500));
    EXPECT_LE(faults[i].delay, milliseconds(4000));
    ++kinds[faults[i].choice.kind];
  }
  EXPECT_EQ(kinds.size(), every_kind.size());
  for (const auto& [kind, count] : kinds) EXPECT_GT(count, 40) << static_cast<int>(kind);
}

TEST(ChaosSchedule, WithoutAnEndGoesOnAndWithNothingToOfferStops) {
  EXPECT_EQ(all_of(ChaosSchedule(Chaos{1, 600.0, std::nullopt}, every_kind), 5000).size(), 5000u);
  EXPECT_TRUE(all_of(ChaosSchedule(Chaos{1, 6.0, std::nullopt}, {})).empty());
}

TEST(ChaosSchedule, DescribesEachFaultForTheLog) {
  const struct {
    ChaosFault fault;
    const char* text;
  } cases[] = {
      {{milliseconds(1), {ChaosKind::refused, 0x02}}, "next request answered 0x02"},
      {{milliseconds(1), {ChaosKind::refused, 0x00}}, "next request answered 0x00"},
      {{milliseconds(1), {ChaosKind::unanswered}}, "next request never answered"},
      {{milliseconds(1), {ChaosKind::write_error}}, "next control write fails"},
      {{milliseconds(1), {ChaosKind::late_answer}, 0, milliseconds(1200)}, "next request answered 1200 ms late"},
      {{milliseconds(1), {ChaosKind::reset}}, "reset"},
      {{milliseconds(1), {ChaosKind::control_lost}}, "control revoked"},
      {{milliseconds(1), {ChaosKind::other_app_target}, 120}, "another app sets 120 W"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(c.fault), c.text);
}

}  // namespace
}  // namespace central::virt
