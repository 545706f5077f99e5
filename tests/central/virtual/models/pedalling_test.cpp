#include "central/virtual/models/pedalling.hpp"

#include <gtest/gtest.h>

namespace central::virt {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(Pedalling, CountsWholeRevolutionsAndWhenTheLastOneEnded) {
  const struct {
    double rpm;
    milliseconds elapsed;
    std::uint16_t revolutions;
    std::uint16_t event_time;
  } cases[] = {
      {60.0, seconds(10), 10, 10240},
      {90.0, seconds(1), 1, 683},      // the revolution ended at 2/3 s
      {60.0, seconds(70), 70, 6144},   // 71680 wraps at 65536
      {0.0, seconds(30), 0, 0},
  };
  for (const auto& c : cases) {
    const auto crank = crank_count(c.rpm, c.elapsed);
    EXPECT_EQ(crank.revolutions, c.revolutions) << c.rpm << " rpm after " << c.elapsed.count() << " ms";
    EXPECT_EQ(crank.event_time, c.event_time) << c.rpm << " rpm after " << c.elapsed.count() << " ms";
  }
}

// What a receiver computes from successive samples is the rider's cadence.
TEST(Pedalling, SuccessiveCrankSamplesGiveTheCadence) {
  auto previous = crank_count(90.0, milliseconds(0));
  int events = 0;
  for (int t = 250; t <= 20'000; t += 250) {
    const auto now = crank_count(90.0, milliseconds(t));
    if (now.revolutions == previous.revolutions) continue;
    const double revolutions = static_cast<std::uint16_t>(now.revolutions - previous.revolutions);
    const double ticks = static_cast<std::uint16_t>(now.event_time - previous.event_time);
    EXPECT_NEAR(revolutions / (ticks / 1024.0) * 60.0, 90.0, 0.2) << "at " << t << " ms";
    previous = now;
    ++events;
  }
  EXPECT_EQ(events, 30);
}

TEST(Pedalling, TheWheelTurnsWithTheCrankInOneGear) {
  EXPECT_NEAR(wheel_speed_kmh(90.0), 33.4, 0.05);
  const auto wheel = wheel_count(60.0, seconds(17));  // 17 crank turns, 50 wheel turns
  EXPECT_EQ(wheel.revolutions, 50u);
  EXPECT_EQ(wheel.event_time, 17 * 1024);
}

}  // namespace
}  // namespace central::virt
