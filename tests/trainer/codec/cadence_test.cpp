#include "trainer/codec/cadence.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace trainer::codec::cadence {
namespace {

using namespace std::chrono_literals;
using Clock = CadenceCalc::Clock;

// One revolution in 1024/1024 s, computed in single precision.
constexpr float one_rev_per_second = 59.999996f;

class CadenceCalcTest : public testing::Test {
 protected:
  // Primes the calculator and sets it to one revolution per second, the last
  // new event at t0 + 1 s.
  void ride_at_60_rpm() {
    ASSERT_EQ(calc.update(10, 1024, t0), 0.0f);
    ASSERT_EQ(calc.update(11, 2048, t0 + 1s), one_rev_per_second);
  }

  CadenceCalc calc;
  const Clock::time_point t0 = Clock::time_point{} + 1h;
};

TEST_F(CadenceCalcTest, EmptyCalculatorReadsZero) { EXPECT_EQ(calc.current(t0), 0.0f); }

TEST_F(CadenceCalcTest, FirstUpdateOnlyPrimes) {
  EXPECT_EQ(calc.update(10, 1024, t0), 0.0f);
  EXPECT_EQ(calc.current(t0), 0.0f);
}

TEST_F(CadenceCalcTest, RepeatedPairKeepsCadenceForStrictlyUnder2500ms) {
  ride_at_60_rpm();
  EXPECT_EQ(calc.update(11, 2048, t0 + 2s), one_rev_per_second);
  EXPECT_EQ(calc.update(11, 2048, t0 + 1s + 2499ms), one_rev_per_second);
  EXPECT_EQ(calc.update(11, 2048, t0 + 1s + 2500ms), 0.0f);
}

TEST_F(CadenceCalcTest, CurrentUsesTheSameStrictWindow) {
  ride_at_60_rpm();
  EXPECT_EQ(calc.current(t0 + 1s + 2400ms), one_rev_per_second);
  EXPECT_EQ(calc.current(t0 + 1s + 2500ms - 1ns), one_rev_per_second);
  EXPECT_EQ(calc.current(t0 + 1s + 2500ms), 0.0f);
}

TEST_F(CadenceCalcTest, InstantBeforeTheLastEventCountsAsNoTimeElapsed) {
  ride_at_60_rpm();
  EXPECT_EQ(calc.current(t0 - 10s), one_rev_per_second);
}

TEST_F(CadenceCalcTest, CountsAcrossWrapAround) {
  calc.update(65535, 65000, t0);
  // 2 revolutions in 736/1024 s.
  EXPECT_NEAR(calc.update(1, 200, t0 + 1s), 166.96f, 0.01f);
}

TEST_F(CadenceCalcTest, RejectsImplausiblyFastCadence) {
  ride_at_60_rpm();
  // One revolution in 245/1024 s would be 250.78 rpm: keep the previous value.
  EXPECT_EQ(calc.update(12, 2048 + 245, t0 + 2s), one_rev_per_second);
  // ...but the pair still counts as a new event, and 246/1024 s is 249.76 rpm.
  EXPECT_NEAR(calc.update(13, 2048 + 245 + 246, t0 + 3s), 249.76f, 0.01f);
}

TEST_F(CadenceCalcTest, RejectedPairStillRefreshesTheEventTime) {
  ride_at_60_rpm();
  calc.update(20, 2048 + 10, t0 + 3s);
  EXPECT_EQ(calc.current(t0 + 3s + 2400ms), one_rev_per_second);
}

// A pair where only one counter moved is no new event, but it becomes the
// reference for the next difference.
TEST_F(CadenceCalcTest, OneCounterMovingIsNoNewEvent) {
  ride_at_60_rpm();
  EXPECT_EQ(calc.update(12, 2048, t0 + 2s), one_rev_per_second);
  EXPECT_EQ(calc.current(t0 + 1s + 2500ms), 0.0f);  // the window still runs from t0 + 1 s
  EXPECT_EQ(calc.update(12, 3072, t0 + 3s), one_rev_per_second);
  // One revolution after (12, 3072) in 512/1024 s.
  EXPECT_NEAR(calc.update(13, 3584, t0 + 3s + 400ms), 120.0f, 0.001f);
}

// The pair after a stop spans the whole pause: 1 revolution in 10 s would
// read 6 rpm, and a pause past the 64 s wrap anything at all.
TEST_F(CadenceCalcTest, FirstPairAfterAStopOnlyPrimesAgain) {
  for (const auto pause : {10s, 70s}) {
    CadenceCalc fresh;
    ASSERT_EQ(fresh.update(10, 1024, t0), 0.0f);
    ASSERT_EQ(fresh.update(11, 2048, t0 + 1s), one_rev_per_second);
    const auto restart = t0 + 1s + pause;
    const auto ticks = static_cast<std::uint16_t>(2048 + 1024 * pause.count());
    EXPECT_EQ(fresh.update(12, ticks, restart), 0.0f) << pause.count() << " s";
    EXPECT_NEAR(fresh.update(13, static_cast<std::uint16_t>(ticks + 512), restart + 500ms), 120.0f, 0.001f)
        << pause.count() << " s";
  }
}

}  // namespace
}  // namespace trainer::codec::cadence
