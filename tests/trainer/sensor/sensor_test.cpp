#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/async.hpp"
#include "trainer/sensor/sensor_connect.hpp"
#include "trainer/sensor/sensor_task.hpp"
#include "support/fake_central.hpp"
#include "support/fake_peripheral.hpp"
#include "support/log_capture.hpp"
#include "support/offset_clock.hpp"
#include "support/eventually.hpp"

namespace trainer::sensor {
namespace {

using namespace std::chrono_literals;
using namespace central::uuids;
using Bytes = std::vector<std::uint8_t>;
using Level = rt::log::Level;
using Op = test::FakePeripheral::Op;
using test::FakePeripheral;

const std::vector<central::Uuid> strap{heart_rate_measurement};
const std::vector<central::Uuid> power_meter{cycling_power_measurement, csc_measurement};

const Bytes heart_rate_72{0x00, 0x48};
const Bytes power_200w{0x00, 0x00, 0xC8, 0x00};
const Bytes csc_10_revs_at_1s{0x02, 0x0A, 0x00, 0x00, 0x04};
const Bytes csc_11_revs_at_2s{0x02, 0x0B, 0x00, 0x00, 0x08};
const Bytes power_200w_11_revs_at_2s{0x20, 0x00, 0xC8, 0x00, 0x0B, 0x00, 0x00, 0x08};

// Ticks every few milliseconds; staleness follows `clock`, which the test moves.
SensorTiming fast_ticks(const test::OffsetClock& clock) { return {5ms, clock.source()}; }

rt::Task<rt::Result<SensorHandle>> connect_fake(std::shared_ptr<FakePeripheral> fake, SensorTiming timing) {
  co_return co_await connect_peripheral(std::move(fake), "Strap", std::move(timing));
}

rt::Task<SensorHandle> start(std::shared_ptr<FakePeripheral> fake, SensorTiming timing) {
  auto sensor = co_await connect_fake(std::move(fake), std::move(timing));
  if (!sensor) throw std::runtime_error(sensor.error().chain());
  co_return std::move(sensor).value();
}

// --- connect -----------------------------------------------------------------

TEST(SensorConnect, SubscribesToEveryMeasurementInPlatformOrder) {
  test::LogCapture log(rt::log::trainer_sensor);
  auto fake = std::make_shared<FakePeripheral>(std::vector{heart_rate_measurement, indoor_bike_data, csc_measurement,
                                                           cycling_power_measurement});
  test::OffsetClock clock;
  test::run([&](rt::Executor) -> rt::Task<void> {
    const auto before = clock.source()();
    auto sensor = co_await start(fake, fast_ticks(clock));
    const auto after = clock.source()();
    SensorReading initial;
    initial.name = "Strap";
    initial.connected = true;
    auto reading = sensor.reading();
    // Silence counts from the link's start.
    EXPECT_TRUE(reading.data_at && before <= *reading.data_at && *reading.data_at <= after);
    reading.data_at.reset();
    EXPECT_EQ(reading, initial);
    sensor.stop();
    EXPECT_TRUE(co_await test::eventually([&] { return sensor.is_finished(); }));
  });
  EXPECT_EQ(fake->subscriptions(),
            (std::vector{heart_rate_measurement, csc_measurement, cycling_power_measurement}));
  EXPECT_TRUE(log.has(Level::info, "sensor connected device=Strap n=3"));
}

TEST(SensorConnect, LooksTheSensorUpAndNamesItByItsQueryWhenItAdvertisesNone) {
  auto fake = std::make_shared<FakePeripheral>(strap);
  fake->set_properties({.address = "C4:DE:11:22:33:44", .local_name = {}, .rssi = {}, .services = {}});
  test::FakeCentral central({fake});
  test::run([&](rt::Executor) -> rt::Task<void> {
    auto sensor = co_await connect(central, "c4:de:11:22:33:44");
    if (!sensor) {
      ADD_FAILURE() << sensor.error().chain();
      co_return;
    }
    EXPECT_EQ(sensor->reading().name, "c4:de:11:22:33:44");
    EXPECT_TRUE(sensor->reading().connected);
  });
  EXPECT_EQ(fake->subscriptions(), strap);
}

struct FailureCase {
  const char* name;
  std::vector<central::Uuid> characteristics;
  std::function<void(FakePeripheral&)> inject;
  std::string error_chain;
  int disconnects;
};

class SensorConnectFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(SensorConnectFailure, ReportsTheErrorAndLetsGoOfAConnectedSensor) {
  const auto& param = GetParam();
  auto fake = std::make_shared<FakePeripheral>(param.characteristics);
  param.inject(*fake);
  const auto error = test::run([&](rt::Executor) -> rt::Task<std::string> {
    auto sensor = co_await connect_fake(fake, {});
    co_return sensor ? std::string("connected") : sensor.error().chain();
  });
  EXPECT_EQ(error, param.error_chain);
  EXPECT_EQ(fake->disconnects(), param.disconnects);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, SensorConnectFailure,
    testing::Values(
        FailureCase{"ConnectFails", strap, [](FakePeripheral& p) { p.fail(Op::connect, "radio off"); },
                    "connect failed: radio off", 0},
        FailureCase{"ServiceDiscoveryFails", strap,
                    [](FakePeripheral& p) { p.fail(Op::discover_services, "gatt error"); }, "gatt error", 1},
        FailureCase{"NoMeasurement",
                    {indoor_bike_data, fitness_machine_control_point},
                    [](FakePeripheral&) {},
                    "'Strap' offers no power, cadence or heart rate data",
                    1},
        FailureCase{"SubscriptionFails", power_meter,
                    [](FakePeripheral& p) { p.fail_subscribe(csc_measurement, "not permitted"); },
                    "subscribe 00002a5b-0000-1000-8000-00805f9b34fb: not permitted", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// --- readings ----------------------------------------------------------------

// A task with its readings observed directly, so ticks can be counted.
struct RunningSensor {
  std::shared_ptr<FakePeripheral> fake;
  rt::WatchReceiver<SensorReading> readings;
  rt::OneshotSender stop;
  rt::TaskHandle task;
};

// The fake is connected first, as `connect` would have done.
rt::Task<RunningSensor> run_sensor(rt::Executor ex, std::shared_ptr<FakePeripheral> fake, SensorTiming timing) {
  (void)co_await fake->connect();
  SensorReading initial;
  initial.name = "Strap";
  initial.connected = true;
  auto [readings_tx, readings_rx] = rt::make_watch(std::move(initial));
  auto [stop_tx, stop_rx] = rt::make_oneshot();
  auto task = rt::spawn(ex, sensor_task(fake, std::move(readings_tx), std::move(stop_rx), std::move(timing)));
  co_return RunningSensor{fake, std::move(readings_rx), std::move(stop_tx), std::move(task)};
}

rt::Task<bool> publications(const rt::WatchReceiver<SensorReading>& readings, std::uint64_t n) {
  const auto from = readings.version();
  co_return co_await test::eventually([&] { return readings.version() >= from + n; });
}

TEST(SensorTask, HeartRateTurnsAbsentOnlyAfterThreeSecondsOfSilence) {
  test::OffsetClock clock;
  test::run([&](rt::Executor ex) -> rt::Task<void> {
    auto sensor = co_await run_sensor(ex, std::make_shared<FakePeripheral>(strap), fast_ticks(clock));
    sensor.fake->push(heart_rate_measurement, heart_rate_72);
    EXPECT_TRUE(co_await test::eventually([&] { return sensor.readings.borrow().heart_rate == 72; }));

    clock.advance(2500ms);
    EXPECT_TRUE(co_await publications(sensor.readings, 2));
    EXPECT_EQ(sensor.readings.borrow().heart_rate, 72);

    clock.advance(600ms);
    EXPECT_TRUE(co_await test::eventually([&] { return !sensor.readings.borrow().heart_rate; }));
    EXPECT_TRUE(sensor.readings.borrow().connected);
    EXPECT_FALSE(sensor.readings.borrow().power);
  });
}

// Every measurement the sensor sends marks when it was last heard from.
TEST(SensorTask, EachMeasurementMarksWhenTheSensorLastSent) {
  const std::vector<std::pair<central::Uuid, Bytes>> measurements{
      {heart_rate_measurement, heart_rate_72}, {csc_measurement, csc_10_revs_at_1s},
      {cycling_power_measurement, power_200w}};
  for (std::size_t i = 0; i < measurements.size(); ++i) {
    const central::Uuid& uuid = measurements[i].first;
    const Bytes& bytes = measurements[i].second;
    // Outside the coroutine: GCC 12 cannot keep an initializer list in a coroutine frame.
    const std::vector<central::Uuid> offered{uuid};
    SCOPED_TRACE(uuid.to_string());
    test::OffsetClock clock;
    test::run([&](rt::Executor ex) -> rt::Task<void> {
      auto sensor = co_await run_sensor(ex, std::make_shared<FakePeripheral>(offered), fast_ticks(clock));
      EXPECT_FALSE(sensor.readings.borrow().data_at);
      clock.advance(5s);
      const auto sent = clock.source()();
      sensor.fake->push(uuid, bytes);
      EXPECT_TRUE(co_await test::eventually([&] {
        const auto at = sensor.readings.borrow().data_at;
        return at && *at >= sent;
      }));
    });
  }
}

TEST(SensorTask, SilentPowerMeterReadsZeroPowerNotAbsent) {
  test::OffsetClock clock;
  test::run([&](rt::Executor ex) -> rt::Task<void> {
    auto sensor = co_await run_sensor(ex, std::make_shared<FakePeripheral>(power_meter), fast_ticks(clock));
    sensor.fake->push(cycling_power_measurement, power_200w);
    EXPECT_TRUE(co_await test::eventually([&] { return sensor.readings.borrow().power == 200; }));

    clock.advance(3100ms);
    EXPECT_TRUE(co_await test::eventually([&] { return sensor.readings.borrow().power == 0; }));
    EXPECT_FALSE(sensor.readings.borrow().cadence) << "power without crank data gives no cadence";
    EXPECT_FALSE(sensor.readings.borrow().heart_rate);
  });
}

TEST(SensorTask, CscAndPowerCrankDataShareOneCadenceThatFallsToZero) {
  test::OffsetClock clock;
  test::run([&](rt::Executor ex) -> rt::Task<void> {
    auto sensor = co_await run_sensor(ex, std::make_shared<FakePeripheral>(power_meter), fast_ticks(clock));
    sensor.fake->push(csc_measurement, csc_10_revs_at_1s);
    sensor.fake->push(cycling_power_measurement, power_200w_11_revs_at_2s);
    EXPECT_TRUE(co_await test::eventually([&] { return sensor.readings.borrow().power == 200; }));
    EXPECT_FLOAT_EQ(sensor.readings.borrow().cadence.value_or(0.0f), 60.0f);

    clock.advance(2500ms);
    EXPECT_TRUE(co_await test::eventually([&] { return sensor.readings.borrow().cadence == 0.0f; }));
  });
}

TEST(SensorTask, CadenceFromCscAlone) {
  test::OffsetClock clock;
  test::run([&](rt::Executor ex) -> rt::Task<void> {
    auto sensor = co_await run_sensor(ex, std::make_shared<FakePeripheral>(power_meter), fast_ticks(clock));
    sensor.fake->push(csc_measurement, csc_10_revs_at_1s);
    sensor.fake->push(csc_measurement, csc_11_revs_at_2s);
    EXPECT_TRUE(co_await test::eventually([&] { return sensor.readings.borrow().cadence > 0.0f; }));
    EXPECT_FLOAT_EQ(sensor.readings.borrow().cadence.value_or(0.0f), 60.0f);
    EXPECT_FALSE(sensor.readings.borrow().power);
  });
}

// The first tick comes at once and checks nothing; every second tick after it
// asks whether the sensor is still there.
TEST(SensorTask, ChecksTheLinkOnEverySecondTick) {
  test::OffsetClock clock;
  test::run([&](rt::Executor ex) -> rt::Task<void> {
    auto fake = std::make_shared<FakePeripheral>(strap);
    auto sensor = co_await run_sensor(ex, fake, fast_ticks(clock));
    EXPECT_TRUE(co_await test::eventually([&] { return fake->connection_checks() >= 3; }));
    EXPECT_EQ(fake->connection_checks(), static_cast<int>(sensor.readings.version() / 2));
  });
}

struct EndingCase {
  const char* name;
  std::function<void(RunningSensor&)> cause;
  bool logs_connection_lost;
};

class SensorEnding : public testing::TestWithParam<EndingCase> {};

TEST_P(SensorEnding, DisconnectsPublishesTheDefaultReadingAndEnds) {
  const auto& param = GetParam();
  test::LogCapture log(rt::log::trainer_sensor);
  test::OffsetClock clock;
  auto fake = std::make_shared<FakePeripheral>(strap);
  test::run([&](rt::Executor ex) -> rt::Task<void> {
    auto sensor = co_await run_sensor(ex, fake, fast_ticks(clock));
    sensor.fake->push(heart_rate_measurement, heart_rate_72);
    EXPECT_TRUE(co_await test::eventually([&] { return sensor.readings.borrow().heart_rate == 72; }));
    param.cause(sensor);
    EXPECT_TRUE(co_await test::eventually([&] { return sensor.task.is_finished(); }));
    EXPECT_EQ(sensor.readings.borrow(), SensorReading{});
  });
  EXPECT_EQ(fake->disconnects(), 1);
  EXPECT_EQ(log.has(Level::warn, "sensor connection lost"), param.logs_connection_lost);
  EXPECT_EQ(log.at_least(Level::warn).size(), param.logs_connection_lost ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, SensorEnding,
    testing::Values(EndingCase{"LinkDropped", [](RunningSensor& s) { s.fake->drop_link(); }, true},
                    EndingCase{"ConnectionQueryFails",
                               [](RunningSensor& s) { s.fake->fail(Op::is_connected, "gone"); }, true},
                    EndingCase{"StreamEnded", [](RunningSensor& s) { s.fake->end_stream(); }, true},
                    EndingCase{"StopSignal", [](RunningSensor& s) { s.stop.fire(); }, false},
                    EndingCase{"StopSenderDropped",
                               [](RunningSensor& s) { auto dropped = std::move(s.stop); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SensorTask, UnopenableNotificationStreamEndsTheTaskAndReleasesTheSensor) {
  test::LogCapture log(rt::log::trainer_sensor);
  auto fake = std::make_shared<FakePeripheral>(strap);
  fake->fail(Op::notifications, "no stream");
  test::run([&](rt::Executor ex) -> rt::Task<void> {
    auto sensor = co_await run_sensor(ex, fake, {});
    EXPECT_TRUE(co_await test::eventually([&] { return sensor.task.is_finished(); }));
    EXPECT_EQ(sensor.readings.borrow(), SensorReading{});
  });
  EXPECT_TRUE(log.has(Level::err, "sensor notification stream failed: no stream"));
  EXPECT_TRUE(log.has(Level::warn, "sensor connection lost"));
  EXPECT_EQ(fake->disconnects(), 1);
}

TEST(SensorHandle, DroppingTheHandleStopsTheSensor) {
  test::LogCapture log(rt::log::trainer_sensor);
  auto fake = std::make_shared<FakePeripheral>(strap);
  test::OffsetClock clock;
  test::run([&](rt::Executor) -> rt::Task<void> {
    { auto sensor = co_await start(fake, fast_ticks(clock)); }
    EXPECT_TRUE(co_await test::eventually([&] { return fake->disconnects() == 1; }));
  });
  EXPECT_TRUE(log.at_least(Level::warn).empty());
}

}  // namespace
}  // namespace trainer::sensor
