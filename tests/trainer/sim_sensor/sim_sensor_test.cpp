#include "trainer/sim_sensor/sim_sensor.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "runtime/task.hpp"
#include "support/async.hpp"
#include "support/eventually.hpp"

namespace {

using namespace std::chrono_literals;
using trainer::sensor::SensorHandle;
using trainer::sensor::SensorReading;

// With this period only the tick due at start can come during a test.
constexpr auto one_tick_only = std::chrono::hours(1);
constexpr auto fast = 1ms;

// Samples the reading every millisecond until `done` says so; false if that
// does not happen within a generous bound.
rt::Task<bool> sample_until(const SensorHandle& sensor, std::function<bool(const SensorReading&)> done) {
  const bool held = co_await test::eventually([&] { return done(sensor.reading()); }, 10s);
  co_return held;
}

void expect_simulated(const SensorReading& r) {
  EXPECT_TRUE(r.connected);
  EXPECT_EQ(r.name, "Simulated sensors");
  EXPECT_TRUE(r.power && r.cadence && r.heart_rate) << "every value is present";
}

struct FirstReadingCase {
  std::uint16_t sim_power_w;
  std::int16_t power_min;
  std::int16_t power_max;
  float cadence_min;
  float cadence_max;  // exclusive, except for the 0.0 of a resting rider
  std::uint16_t heart_rate;  // 70 moved 2 % toward 0.25 * P + 100
};

const std::vector<FirstReadingCase> first_reading_cases = {
    {0, 0, 0, 0.0f, 0.0f, 70},
    {200, 186, 194, 86.0f, 90.0f, 72},        // 71.6
    {65535, 32767, 32767, 86.0f, 90.0f, 398},  // power saturates; hr 398.275
};

rt::Task<void> check_first_reading(rt::Executor ex, FirstReadingCase c) {
  auto [power_tx, power_rx] = rt::make_watch<std::uint16_t>(c.sim_power_w);
  auto sensor = trainer::sim_sensor::spawn(ex, power_rx, one_tick_only);
  EXPECT_TRUE(co_await sample_until(sensor, [](const SensorReading& r) { return r.connected; }));
  const auto r = sensor.reading();
  expect_simulated(r);
  EXPECT_GE(r.power.value_or(-1), c.power_min);
  EXPECT_LE(r.power.value_or(-1), c.power_max);
  if (c.cadence_max == 0.0f) {
    EXPECT_EQ(r.cadence, 0.0f);
  } else {
    EXPECT_GE(r.cadence.value_or(-1.0f), c.cadence_min);
    EXPECT_LT(r.cadence.value_or(-1.0f), c.cadence_max);
  }
  EXPECT_EQ(r.heart_rate, c.heart_rate);
}

TEST(SimSensor, FirstReadingComesAtOnceAndFollowsTheSimulatedPower) {
  for (const auto& c : first_reading_cases) {
    SCOPED_TRACE("sim power " + std::to_string(c.sim_power_w));
    test::run([&c](rt::Executor ex) { return check_first_reading(ex, c); });
  }
}

TEST(SimSensor, ZeroPowerKeepsTheRiderAtRest) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    auto [power_tx, power_rx] = rt::make_watch<std::uint16_t>(0);
    auto sensor = trainer::sim_sensor::spawn(ex, power_rx, fast);
    int samples = 0;
    EXPECT_TRUE(co_await sample_until(sensor, [&samples](const SensorReading& r) {
      if (!r.connected) return false;
      expect_simulated(r);
      EXPECT_EQ(r.power, 0);
      EXPECT_EQ(r.cadence, 0.0f);
      EXPECT_EQ(r.heart_rate, 70);
      return ++samples == 50;
    }));
  });
}

// The heart rate climbs toward 150 at 200 W without overshooting, then
// settles back to 70 once the rider stops; power and cadence follow at once.
TEST(SimSensor, HeartRateFollowsTheEffortSmoothly) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    auto [power_tx, power_rx] = rt::make_watch<std::uint16_t>(200);
    auto sensor = trainer::sim_sensor::spawn(ex, power_rx, fast);
    std::uint16_t last_hr = 70;
    EXPECT_TRUE(co_await sample_until(sensor, [&last_hr](const SensorReading& r) {
      if (!r.connected) return false;
      expect_simulated(r);
      EXPECT_GE(r.power.value_or(-1), 186);
      EXPECT_LE(r.power.value_or(-1), 194);
      EXPECT_GE(r.cadence.value_or(-1.0f), 86.0f);
      EXPECT_LT(r.cadence.value_or(-1.0f), 90.0f);
      const auto hr = r.heart_rate.value_or(0);
      EXPECT_GE(hr, last_hr);
      EXPECT_LE(hr, 150);
      last_hr = hr;
      return hr == 150;
    }));

    power_tx.send(0);
    EXPECT_TRUE(co_await sample_until(sensor, [](const SensorReading& r) { return r.power == 0; }));
    EXPECT_TRUE(co_await sample_until(sensor, [&last_hr](const SensorReading& r) {
      expect_simulated(r);
      EXPECT_EQ(r.power, 0);
      EXPECT_EQ(r.cadence, 0.0f);
      const auto hr = r.heart_rate.value_or(0);
      EXPECT_LE(hr, last_hr);
      EXPECT_GE(hr, 70);
      last_hr = hr;
      return hr == 70;
    }));
  });
}

TEST(SimSensor, StopPublishesTheDefaultReadingForGood) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    auto [power_tx, power_rx] = rt::make_watch<std::uint16_t>(200);
    auto sensor = trainer::sim_sensor::spawn(ex, power_rx, fast);
    EXPECT_TRUE(co_await sample_until(sensor, [](const SensorReading& r) { return r.connected; }));
    sensor.stop();
    EXPECT_TRUE(co_await sample_until(sensor, [&sensor](const SensorReading&) { return sensor.is_finished(); }));
    EXPECT_EQ(sensor.reading(), SensorReading{});
    co_await test::sleep_for(20ms);  // many periods: no tick may follow
    EXPECT_EQ(sensor.reading(), SensorReading{});
  });
}

// Nobody can read a dropped sensor any more, so what shows is that its task
// ends: the event loop runs out of work once the handle is gone.
TEST(SimSensor, DroppingTheHandleEndsTheTask) {
  rt::asio::io_context io;
  auto [power_tx, power_rx] = rt::make_watch<std::uint16_t>(200);
  std::optional<SensorHandle> sensor = trainer::sim_sensor::spawn(io.get_executor(), power_rx, fast);
  io.run_for(20ms);
  ASSERT_FALSE(io.stopped()) << "the sensor should be ticking";
  EXPECT_TRUE(sensor->reading().connected);

  sensor.reset();
  io.run_for(5s);
  EXPECT_TRUE(io.stopped()) << "the sensor task is still running";
}

}  // namespace
