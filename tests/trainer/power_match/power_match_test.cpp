#include "trainer/power_match/power_match.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

namespace trainer::power_match {
namespace {

using namespace std::chrono_literals;
using Clock = PowerMatch::Clock;

class PowerMatchTest : public testing::Test {
 protected:
  // Feeds one valid reading every 250 ms from the current instant, `count`
  // times, and returns the last corrected target.
  std::uint16_t feed(std::uint16_t target_w, std::int16_t meter_w, int count) {
    std::uint16_t result = 0;
    for (int i = 0; i < count; ++i) result = step(target_w, meter_w, true);
    return result;
  }

  std::uint16_t step(std::uint16_t target_w, std::int16_t meter_w, bool valid) {
    now += 250ms;
    return match.update(target_w, meter_w, valid, now);
  }

  // A fresh corrector tracking `target_w`, after one full window at `meter_w`:
  // the first reading starts tracking, the second opens the window and the
  // one 4 s later closes it.
  std::uint16_t one_window(std::uint16_t target_w, std::int16_t meter_w) {
    EXPECT_EQ(step(target_w, meter_w, true), target_w);
    EXPECT_EQ(feed(target_w, meter_w, 16), target_w);
    return step(target_w, meter_w, true);
  }

  PowerMatch match;
  Clock::time_point now = Clock::time_point{} + 1h;
};

struct WindowCase {
  std::int16_t meter_w;
  std::uint16_t expected;
  std::int32_t adjust_w;
};

class PowerMatchWindow : public PowerMatchTest, public testing::WithParamInterface<WindowCase> {};

TEST_P(PowerMatchWindow, MovesHalfwayTowardsTheRatioWithinFifteenPercent) {
  EXPECT_EQ(one_window(200, GetParam().meter_w), GetParam().expected);
  EXPECT_EQ(match.adjust_w(), GetParam().adjust_w);
}

INSTANTIATE_TEST_SUITE_P(Table, PowerMatchWindow,
                         testing::Values(WindowCase{180, 211, 11},  // scale 1.0555556
                                         WindowCase{220, 191, -9},  // scale 0.9545455
                                         WindowCase{200, 200, 0},
                                         WindowCase{100, 230, 30},   // 1.5 clamped to 1.15
                                         WindowCase{400, 170, -30},  // 0.75 clamped to 0.85
                                         WindowCase{29, 200, 0},     // coasting: no change
                                         WindowCase{-50, 200, 0}));

TEST_F(PowerMatchTest, WindowClosesOnceItsWholeSecondsReachFour) {
  const Clock::time_point start = now;
  match.update(200, 180, true, start - 1s);  // starts tracking
  match.update(200, 180, true, start);       // opens the window
  EXPECT_EQ(match.update(200, 180, true, start + 4s - 1ns), 200);
  EXPECT_EQ(match.update(200, 180, true, start + 4s), 211);
}

TEST_F(PowerMatchTest, FactorKeepsLearningAcrossWindows) {
  ASSERT_EQ(one_window(200, 100), 230);
  // A second window: the factor is already at its ceiling and stays there.
  EXPECT_EQ(feed(200, 100, 17), 230);
  EXPECT_EQ(match.adjust_w(), 30);
}

TEST_F(PowerMatchTest, InvalidReadingDiscardsTheWindow) {
  step(200, 180, true);                  // t = 0.25: starts tracking
  feed(200, 180, 7);                     // window opened at t = 0.5
  step(200, 0, false);                   // t = 2.25: discarded
  EXPECT_EQ(feed(200, 180, 9), 200);     // t = 4.5 would have closed the old window
  EXPECT_EQ(feed(200, 180, 7), 200);     // new window opened at t = 2.5
  EXPECT_EQ(step(200, 180, true), 211);  // t = 6.5 closes it
}

TEST_F(PowerMatchTest, ReadingsOlderThanFiveSecondsLeaveTheWindow) {
  const Clock::time_point start = now;
  match.update(200, 100, true, start - 1s);
  match.update(200, 100, true, start);  // opens the window with 100 W
  // Exactly 5 s old still counts: mean 140 W, clamped to 1.15.
  EXPECT_EQ(match.update(200, 180, true, start + 5s), 230);

  PowerMatch fresh;
  fresh.update(200, 100, true, start - 1s);
  fresh.update(200, 100, true, start);
  // Just over 5 s old it is dropped: mean 180 W.
  EXPECT_EQ(fresh.update(200, 180, true, start + 5s + 1ns), 211);
}

TEST_F(PowerMatchTest, NewTargetCarriesTheFactorOver) {
  ASSERT_EQ(one_window(200, 180), 211);
  EXPECT_EQ(step(250, 180, true), 264);
  EXPECT_EQ(match.adjust_w(), 14);
  // The new target's window opens with the next reading and closes 4 s
  // later, starting from the carried factor: 1.0555556 * 1.0208334.
  EXPECT_EQ(feed(250, 240, 16), 264);
  EXPECT_EQ(step(250, 240, true), 269);
}

TEST_F(PowerMatchTest, ZeroTargetNeverLearns) {
  EXPECT_EQ(one_window(0, 180), 0);
  EXPECT_EQ(feed(0, 180, 40), 0);
  EXPECT_EQ(match.adjust_w(), 0);
  EXPECT_EQ(step(200, 180, true), 200);
}

TEST_F(PowerMatchTest, ResetForgetsEverything) {
  EXPECT_EQ(match.adjust_w(), 0);
  ASSERT_EQ(one_window(200, 180), 211);
  match.reset();
  EXPECT_EQ(match.adjust_w(), 0);
  EXPECT_EQ(step(200, 180, true), 200);
  EXPECT_EQ(match.adjust_w(), 0);
}

TEST_F(PowerMatchTest, CorrectedTargetSaturates) {
  ASSERT_EQ(one_window(60000, 100), 65535);
  EXPECT_EQ(match.adjust_w(), 5535);
}

}  // namespace
}  // namespace trainer::power_match
