#include "trainer/ble/driver.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/async.hpp"
#include "trainer/ble/trainer_connect.hpp"
#include "trainer/codec/wahoo.hpp"
#include "support/fake_peripheral.hpp"
#include "support/log_capture.hpp"
#include "support/offset_clock.hpp"
#include "support/eventually.hpp"

namespace trainer::ble {
namespace {

using namespace std::chrono_literals;
using namespace central::uuids;
using Bytes = std::vector<std::uint8_t>;
using Level = rt::log::Level;
using test::FakePeripheral;
namespace wahoo = codec::wahoo;

const std::vector<central::Uuid> ftms_trainer{indoor_bike_data, fitness_machine_control_point};
const std::vector<central::Uuid> wahoo_trainer{cycling_power_measurement, indoor_bike_data, wahoo_trainer_control};
const std::vector<central::Uuid> power_only_trainer{cycling_power_measurement};

constexpr float rider_kg = 80.0f;

// Speed 30.0 km/h, cadence 90 rpm, power 250 W.
const Bytes bike_data_30kmh{0x44, 0x00, 0xB8, 0x0B, 0xB4, 0x00, 0xFA, 0x00};
// Speed 25.0 km/h, cadence 90 rpm, power 250 W.
const Bytes bike_data_25kmh{0x44, 0x00, 0xC4, 0x09, 0xB4, 0x00, 0xFA, 0x00};
const Bytes power_200w{0x00, 0x00, 0xC8, 0x00};

ControlTiming quick_control() {
  return {.write_timeout = 60ms, .answer_timeout = 60ms, .first_retry = 20ms, .longest_retry = 20ms};
}

// Frequent checks, so lost links and republishing show within milliseconds.
DriverTiming frequent_checks(std::function<rt::Clock::time_point()> now = &rt::Clock::now) {
  return {.connection_check = 5ms, .control = quick_control(), .now = std::move(now)};
}
// One check, at the start: afterwards only notifications change telemetry.
DriverTiming single_check() { return {.connection_check = 24h, .control = quick_control()}; }

// A trainer that answers every control write, as most do.
std::shared_ptr<FakePeripheral> answering(const std::vector<central::Uuid>& characteristics) {
  auto fake = std::make_shared<FakePeripheral>(characteristics);
  fake->answer_control_writes();
  return fake;
}

rt::Task<TrainerHandle> start(std::shared_ptr<FakePeripheral> fake, Mode mode, DriverTiming timing,
                              ReportError report_error = {}, std::shared_ptr<ControlHistory> history = {}) {
  // Named locals: the coroutine takes each by value, and g++ 12 mishandles converted temporaries there.
  central::PeripheralPtr peripheral = fake;
  std::string name = "KICKR CORE";
  auto trainer = co_await connect_peripheral(std::move(peripheral), std::move(name), mode, rider_kg, std::move(timing),
                                             std::move(report_error), false, std::move(history));
  if (!trainer) throw std::runtime_error(trainer.error().chain());
  co_return std::move(trainer).value();
}

rt::Task<void> disconnect(TrainerHandle& trainer) {
  co_await trainer.commands.send(Disconnect{});
  EXPECT_TRUE(co_await test::eventually([&] { return trainer.is_finished(); }));
}

// One command, and how many writes the trainer has taken in all once it is through.
struct Step {
  Command command;
  std::size_t writes_after;
};

// Sends each command once the trainer has taken the writes of the one
// before, then disconnects.
rt::Task<void> run_steps(TrainerHandle& trainer, const FakePeripheral& fake, std::size_t set_up_writes,
                         std::vector<Step> steps) {
  EXPECT_TRUE(co_await test::eventually([&] { return fake.writes().size() == set_up_writes; }));
  for (auto& step : steps) {
    co_await trainer.commands.send(std::move(step.command));
    const auto expected = step.writes_after;
    EXPECT_TRUE(co_await test::eventually([&] { return fake.writes().size() == expected; }))
        << fake.writes().size() << " writes, expected " << expected;
  }
  co_await disconnect(trainer);
}

std::vector<FakePeripheral::Write> to(central::Uuid characteristic, const std::vector<Bytes>& values) {
  std::vector<FakePeripheral::Write> writes;
  for (const auto& value : values) writes.push_back({characteristic, value});
  return writes;
}

// --- set-up and commands -----------------------------------------------------

struct FtmsSetUpCase {
  const char* name;
  Mode mode;
  Bytes mode_request;
};

class FtmsSetUp : public testing::TestWithParam<FtmsSetUpCase> {};

TEST_P(FtmsSetUp, OpensNotificationsThenRequestsControlThenStartsThenSetsTheMode) {
  const auto& param = GetParam();
  test::LogCapture log(rt::log::trainer_ble);
  auto fake = answering(ftms_trainer);
  test::run([&](rt::Executor) -> rt::Task<void> {
    auto trainer = co_await start(fake, param.mode, single_check());
    EXPECT_EQ(trainer.telemetry.borrow().control, ControlProtocol::Ftms);
    co_await run_steps(trainer, *fake, 3, {});
  });
  EXPECT_EQ(fake->writes(), to(fitness_machine_control_point, {{0x00}, {0x07}, param.mode_request}));
  EXPECT_EQ(fake->writes_before_stream(), 0);
  // The set-up's answers are seen like every other.
  EXPECT_TRUE(log.has(Level::debug, "FTMS command ok request=0"));
  EXPECT_TRUE(log.has(Level::debug, "FTMS command ok request=7"));
}

INSTANTIATE_TEST_SUITE_P(Modes, FtmsSetUp,
                         testing::Values(FtmsSetUpCase{"Erg", Erg{150}, {0x05, 0x96, 0x00}},
                                         FtmsSetUpCase{"Sim", Sim{2.5f}, {0x11, 0x00, 0x00, 0xFA, 0x00, 0x28, 0x33}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FtmsDriver, TurnsCommandsIntoControlPointRequests) {
  auto fake = answering(ftms_trainer);
  test::run([&](rt::Executor) -> rt::Task<void> {
    auto trainer = co_await start(fake, Erg{150}, single_check());
    std::vector<Step> steps{{SetMode{Erg{200}}, 4},  {SetMode{Erg{32767}}, 5}, {SetMode{Erg{65535}}, 6},
                            {SetWeight{90.0f}, 6},    {SetSimPower{180}, 6},     {SetMode{Sim{-1.25f}}, 7}};
    co_await run_steps(trainer, *fake, 3, std::move(steps));
  });
  const auto expected = to(fitness_machine_control_point,
                           {{0x00},
                            {0x07},
                            {0x05, 0x96, 0x00},
                            {0x05, 0xC8, 0x00},
                            {0x05, 0xFF, 0x7F},  // ERG targets are capped at the largest signed value
                            {0x05, 0xFF, 0x7F},
                            {0x11, 0x00, 0x00, 0x83, 0xFF, 0x28, 0x33}});
  EXPECT_EQ(fake->writes(), expected);
}

struct WahooCase {
  const char* name;
  Mode start_mode;
  std::vector<Step> steps;
  std::vector<Bytes> requests_after_unlock;
};

Bytes arm(float weight_kg) { return wahoo::set_sim_mode(weight_kg, 0.004f, 0.51f); }
Bytes grade(float pct) { return wahoo::set_sim_grade(pct); }

class WahooDriver : public testing::TestWithParam<WahooCase> {};

TEST_P(WahooDriver, UnlocksFirstAndArmsSimulationOnlyWhenNeeded) {
  const auto& param = GetParam();
  auto fake = answering(wahoo_trainer);
  test::run([&](rt::Executor) -> rt::Task<void> {
    auto trainer = co_await start(fake, param.start_mode, single_check());
    EXPECT_EQ(trainer.telemetry.borrow().control, ControlProtocol::Wahoo);
    const std::size_t set_up = std::holds_alternative<Erg>(param.start_mode) ? 2 : 3;
    co_await run_steps(trainer, *fake, set_up, param.steps);
  });
  std::vector<Bytes> expected{wahoo::unlock()};
  expected.insert(expected.end(), param.requests_after_unlock.begin(), param.requests_after_unlock.end());
  EXPECT_EQ(fake->writes(), to(wahoo_trainer_control, expected));
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, WahooDriver,
    testing::Values(
        WahooCase{"StartsInErg", Erg{100}, {}, {wahoo::set_erg_mode(100)}},
        WahooCase{"StartsInSim", Sim{2.5f}, {}, {arm(rider_kg), grade(2.5f)}},
        WahooCase{"TwoGradesArmOnce",
                  Erg{100},
                  {{SetMode{Sim{1.0f}}, 4}, {SetMode{Sim{2.0f}}, 5}},
                  {wahoo::set_erg_mode(100), arm(rider_kg), grade(1.0f), grade(2.0f)}},
        WahooCase{"ErgBetweenGradesArmsAgain",
                  Erg{100},
                  {{SetMode{Sim{1.0f}}, 4}, {SetMode{Erg{150}}, 5}, {SetMode{Sim{2.0f}}, 7}},
                  {wahoo::set_erg_mode(100), arm(rider_kg), grade(1.0f), wahoo::set_erg_mode(150), arm(rider_kg),
                   grade(2.0f)}},
        WahooCase{"WeightWhileArmedArmsAgainThenTheGradeFollows",
                  Erg{100},
                  {{SetMode{Sim{1.0f}}, 4}, {SetWeight{72.5f}, 6}},
                  {wahoo::set_erg_mode(100), arm(rider_kg), grade(1.0f), arm(72.5f), grade(1.0f)}},
        WahooCase{"WeightInErgGoesWithTheNextArming",
                  Erg{100},
                  {{SetWeight{72.5f}, 2}, {SetSimPower{180}, 2}, {SetMode{Sim{1.0f}}, 4}},
                  {wahoo::set_erg_mode(100), arm(72.5f), grade(1.0f)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WahooDriver, FailedArmingSendsNoGradeAndIsSentAgainUntilItGoesThrough) {
  test::LogCapture log(rt::log::trainer_ble);
  auto fake = answering(wahoo_trainer);
  test::run([&](rt::Executor) -> rt::Task<void> {
    auto trainer = co_await start(fake, Erg{100}, single_check());
    EXPECT_TRUE(co_await test::eventually([&] { return fake->writes().size() == 2; }));
    fake->fail(FakePeripheral::Op::write, "rejected");
    co_await trainer.commands.send(SetMode{Sim{1.0f}});
    EXPECT_TRUE(co_await test::eventually([&] { return fake->writes().size() >= 4; }));
    EXPECT_TRUE(log.has(Level::warn, "trainer command grade 1 % failed: rejected"));
    fake->heal(FakePeripheral::Op::write);
    EXPECT_TRUE(co_await test::eventually([&] { return fake->writes().back().value == grade(1.0f); }));
    co_await disconnect(trainer);
  });
  const auto& writes = fake->writes();
  for (std::size_t i = 2; i + 2 < writes.size(); ++i) EXPECT_EQ(writes[i].value, arm(rider_kg)) << i;
  EXPECT_EQ(writes.end()[-2].value, arm(rider_kg));
  EXPECT_EQ(writes.back().value, grade(1.0f)) << "the one grade, after an arming that went through";
}

TEST(Driver, WithoutControlCharacteristicCommandsWriteAndLogNothing) {
  test::LogCapture log(rt::log::trainer_ble);
  auto fake = std::make_shared<FakePeripheral>(power_only_trainer);
  test::run([&](rt::Executor) -> rt::Task<void> {
    auto trainer = co_await start(fake, Erg{200}, single_check());
    EXPECT_EQ(trainer.telemetry.borrow().control, ControlProtocol::None);
    std::vector<Step> steps{{SetMode{Erg{250}}, 0}, {SetMode{Sim{3.0f}}, 0}, {SetWeight{70.0f}, 0}};
    co_await run_steps(trainer, *fake, 0, std::move(steps));
  });
  EXPECT_TRUE(fake->writes().empty());
  EXPECT_TRUE(log.at_least(Level::warn).empty());
}

TEST(Driver, FailingWritesAreLoggedOnceAndSentAgainUntilTheyGoThrough) {
  test::LogCapture log(rt::log::trainer_ble);
  auto fake = answering(ftms_trainer);
  fake->fail(FakePeripheral::Op::write, "link busy");
  test::run([&](rt::Executor) -> rt::Task<void> {
    auto trainer = co_await start(fake, Erg{100}, single_check());
    EXPECT_TRUE(co_await test::eventually([&] { return fake->writes().size() >= 3; }));
    EXPECT_EQ(log.count(Level::warn, "trainer init failed: link busy"), 1u);
    EXPECT_FALSE(trainer.is_finished());
    fake->heal(FakePeripheral::Op::write);
    EXPECT_TRUE(co_await test::eventually([&] { return fake->writes().back().value == Bytes{0x05, 0x64, 0x00}; }));
    co_await disconnect(trainer);
  });
  for (const auto& write : fake->writes()) {
    if (write.value == Bytes{0x05, 0x64, 0x00}) break;
    EXPECT_TRUE(write.value == Bytes{0x00} || write.value == Bytes{0x07}) << "set-up first";
  }
}

// --- one procedure at a time -------------------------------------------------

// Long enough that nothing times out while the test holds a write.
DriverTiming patient() {
  return {.connection_check = 24h,
          .control = {.write_timeout = 24h, .answer_timeout = 24h, .first_retry = 24h, .longest_retry = 24h}};
}

TEST(Driver, WhileAWriteIsPendingNotificationsFlowAndOnlyTheNewestTargetFollows) {
  auto fake = answering(ftms_trainer);
  test::run([&](rt::Executor) -> rt::Task<void> {
    auto trainer = co_await start(fake, Erg{100}, patient());
    EXPECT_TRUE(co_await test::eventually([&] { return fake->writes().size() == 3; }));
    fake->hold_writes();
    co_await trainer.commands.send(SetMode{Erg{200}});
    EXPECT_TRUE(co_await test::eventually([&] { return fake->writes().size() == 4; }));
    // More commands than the queue holds: it is drained while the write is pending.
    for (std::uint16_t watts = 201; watts < 240; ++watts) co_await trainer.commands.send(SetMode{Erg{watts}});
    co_await trainer.commands.send(SetMode{Sim{4.0f}});
    co_await trainer.commands.send(SetMode{Erg{250}});
    fake->push(indoor_bike_data, bike_data_30kmh);
    EXPECT_TRUE(co_await test::eventually([&] { return trainer.telemetry.borrow().speed_kmh == 30.0f; }));
    fake->release_writes();
    co_await run_steps(trainer, *fake, 5, {});
  });
  EXPECT_EQ(fake->writes().at(3).value, (Bytes{0x05, 0xC8, 0x00}));
  EXPECT_EQ(fake->writes().at(4).value, (Bytes{0x05, 0xFA, 0x00}));
}

TEST(Driver, DisconnectEndsTheTaskAtOnceEvenWhileAWriteIsPending) {
  test::LogCapture log(rt::log::trainer_ble);
  auto fake = answering(ftms_trainer);
  fake->hold_writes();
  test::run([&](rt::Executor) -> rt::Task<void> {
    auto trainer = co_await start(fake, Erg{100}, patient());
    EXPECT_TRUE(co_await test::eventually([&] { return fake->writes().size() == 1; }));
    co_await disconnect(trainer);
    EXPECT_EQ(trainer.telemetry.borrow(), Telemetry{});
  });
  EXPECT_EQ(fake->disconnects(), 1);
  EXPECT_TRUE(log.at_least(Level::warn).empty());
}

TEST(Driver, ASetUpThatNeverCompletesEndsTheConnectionAfterThreeTimedOutWrites) {
  test::LogCapture log(rt::log::trainer_ble);
  auto fake = answering(ftms_trainer);
  fake->hold_writes();
  test::run([&](rt::Executor) -> rt::Task<void> {
    auto trainer = co_await start(fake, Erg{100}, single_check());
    EXPECT_TRUE(co_await test::eventually([&] { return trainer.is_finished(); }));
    EXPECT_EQ(trainer.telemetry.borrow(), Telemetry{});
  });
  EXPECT_TRUE(log.has(Level::warn, "trainer init failed: write timed out"));
  EXPECT_TRUE(log.has(Level::warn, "trainer connection lost"));
  EXPECT_EQ(fake->writes(), to(fitness_machine_control_point, {{0x00}, {0x00}, {0x00}}));
  EXPECT_EQ(fake->disconnects(), 1);
}

TEST(Driver, RefusedControlIsReportedToTheGames) {
  test::LogCapture log(rt::log::trainer_ble);
  auto fake = std::make_shared<FakePeripheral>(ftms_trainer);
  std::vector<std::string> reported;
  test::run([&](rt::Executor) -> rt::Task<void> {
    auto trainer = co_await start(fake, Erg{100}, patient(), [&](const std::string& text) { reported.push_back(text); });
    EXPECT_TRUE(co_await test::eventually([&] { return fake->writes().size() == 1; }));
    fake->push(fitness_machine_control_point, {0x80, 0x00, 0x05});
    EXPECT_TRUE(co_await test::eventually([&] { return !reported.empty(); }));
    co_await disconnect(trainer);
  });
  EXPECT_EQ(reported, std::vector<std::string>{
                          "trainer KICKR CORE refused control (result 5): another app may be controlling it"});
  EXPECT_TRUE(log.has(Level::warn, "FTMS command rejected request=0 result=5"));
  EXPECT_TRUE(log.has(Level::warn, "trainer init failed: control refused (result 5)"));
  EXPECT_EQ(fake->writes().size(), 1u) << "no target goes to a trainer that refused control";
}

TEST(Driver, ATrainersControlGoesOnFromOneLinkToTheNext) {
  test::LogCapture log(rt::log::trainer_ble);
  auto history = std::make_shared<ControlHistory>();
  auto first = std::make_shared<FakePeripheral>(ftms_trainer);
  auto second = std::make_shared<FakePeripheral>(ftms_trainer);
  test::run([&](rt::Executor) -> rt::Task<void> {
    auto trainer = co_await start(first, Erg{100}, patient(), {}, history);
    EXPECT_TRUE(co_await test::eventually([&] { return first->writes().size() == 1; }));
    first->push(fitness_machine_control_point, {0x80, 0x00, 0x05});
    EXPECT_TRUE(co_await test::eventually([&] { return log.has(Level::warn, "trainer init failed: control refused (result 5)"); }));
    co_await disconnect(trainer);
    auto again = co_await start(second, Erg{100}, patient(), {}, history);
    co_await disconnect(again);
  });
  // The second link took up the refusal's back-off and left it for the next.
  EXPECT_EQ(history->failures_in_row, 1);
  EXPECT_TRUE(history->retry_at.has_value());
  EXPECT_TRUE(second->writes().empty()) << "the back-off of 24 h goes on";
}

// --- what the trainer offers and what the game hears -------------------------

// Fitness Machine Feature with only Power Target Setting among the targets.
const Bytes power_only{0x02, 0x40, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00};
// Supported Power Range 0..2000 W in steps of 5 W.
const Bytes up_to_2000w{0x00, 0x00, 0xD0, 0x07, 0x05, 0x00};

TEST(Driver, ReadsWhatTheTrainerOffersAtConnectAndPublishesItWithTheControlState) {
  auto characteristics = ftms_trainer;
  characteristics.push_back(fitness_machine_feature);
  characteristics.push_back(supported_power_range);
  auto fake = answering(characteristics);
  fake->set_value(supported_power_range, up_to_2000w);  // the feature read fails: anything is offered
  test::run([&](rt::Executor) -> rt::Task<void> {
    auto trainer = co_await start(fake, Erg{3000}, single_check());
    EXPECT_TRUE(co_await test::eventually([&] { return trainer.control.borrow().confirmed.has_value(); }));
    const auto status = trainer.control.borrow();
    EXPECT_EQ(status.control, ControlState::granted);
    EXPECT_EQ(status.confirmed, Mode{Erg{2000}}) << "what the trainer took";
    EXPECT_EQ(status.wanted, Mode{Erg{3000}});
    EXPECT_EQ(status.power_range, (PowerRange{0, 2000, 5}));
    EXPECT_TRUE(status.offers_erg);
    co_await disconnect(trainer);
  });
  EXPECT_EQ(fake->reads(), (std::vector<central::Uuid>{fitness_machine_feature, supported_power_range}));
  EXPECT_EQ(fake->writes().back().value, (Bytes{0x05, 0xD0, 0x07})) << "2000 W";
}

struct NoticeCase {
  const char* name;
  std::optional<Mode> game;                      // what the game asks once the trainer holds 250 W
  std::function<void(FakePeripheral&)> trainer;  // how the trainer behaves
  std::vector<Bytes> statuses;                   // what the trainer then reports
  std::string text;
};

class DriverNotice : public testing::TestWithParam<NoticeCase> {};

TEST_P(DriverNotice, TellsTheGameWhatTheTrainerWouldNotDo) {
  auto characteristics = ftms_trainer;
  characteristics.push_back(fitness_machine_feature);
  characteristics.push_back(fitness_machine_status);
  auto fake = answering(characteristics);
  GetParam().trainer(*fake);
  std::vector<std::string> reported;
  test::run([&](rt::Executor) -> rt::Task<void> {
    auto trainer = co_await start(fake, Erg{250}, single_check(),
                                  [&](const std::string& text) { reported.push_back(text); });
    EXPECT_TRUE(co_await test::eventually([&] { return trainer.control.borrow().confirmed.has_value(); }));
    if (GetParam().game) co_await trainer.commands.send(SetMode{*GetParam().game});
    for (const auto& status : GetParam().statuses) fake->push(fitness_machine_status, status);
    EXPECT_TRUE(co_await test::eventually([&] { return !reported.empty(); }));
    co_await disconnect(trainer);
  });
  EXPECT_EQ(reported, std::vector<std::string>{GetParam().text});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DriverNotice,
    testing::Values(
        NoticeCase{"Unsupported", Sim{1.0f},
                   [](FakePeripheral& p) { p.set_value(fitness_machine_feature, power_only); },
                   {},
                   "trainer KICKR CORE does not support grade"},
        NoticeCase{"Rejected", Sim{2.5f},
                   [](FakePeripheral& p) { p.answer_control_writes_with(0x11, 0x03); },
                   {},
                   "trainer KICKR CORE rejected grade 2.5 % (result 3)"},
        NoticeCase{"CannotTake", Sim{3.0f},
                   [](FakePeripheral& p) { p.answer_control_writes_with(0x11, 0x04); },
                   {},
                   "trainer KICKR CORE cannot take grade 3 %: operation failed (result 4); still trying"},
        NoticeCase{"TakenOver", std::nullopt,
                   [](FakePeripheral&) {},
                   // Above 250 W: below it, a trainer that did not say its range may be clamping.
                   {{0x08, 0x2C, 0x01}, {0x08, 0x5E, 0x01}, {0x08, 0x2C, 0x01}},
                   "trainer KICKR CORE: another app keeps changing its target; send a target to take it back"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- notifications -----------------------------------------------------------

TEST(Driver, IndoorBikeDataAloneGivesPowerCadenceAndSpeed) {
  auto fake = std::make_shared<FakePeripheral>(ftms_trainer);
  test::run([&](rt::Executor) -> rt::Task<void> {
    auto trainer = co_await start(fake, Erg{100}, single_check());
    EXPECT_TRUE(co_await test::eventually([&] { return fake->connection_checks() == 1; }));
    fake->push(indoor_bike_data, bike_data_30kmh);
    EXPECT_TRUE(co_await test::eventually([&] { return trainer.telemetry.borrow().speed_kmh.has_value(); }));
    const auto t = trainer.telemetry.borrow();
    EXPECT_EQ(t.power, 250);
    EXPECT_EQ(t.cadence, 90.0f);
    EXPECT_EQ(t.speed_kmh, 30.0f);
    EXPECT_TRUE(t.connected);
    co_await disconnect(trainer);
  });
}

// Some trainers send Cycling Power without a crank pair: cadence then comes
// from Indoor Bike Data, until a crank pair shows up.
TEST(Driver, CyclingPowerGivesPowerAndIndoorBikeDataCadenceOnlyUntilACrankPairComes) {
  auto fake = std::make_shared<FakePeripheral>(wahoo_trainer);
  test::run([&](rt::Executor) -> rt::Task<void> {
    auto trainer = co_await start(fake, Erg{100}, single_check());
    EXPECT_TRUE(co_await test::eventually([&] { return fake->connection_checks() == 1; }));
    fake->push(indoor_bike_data, bike_data_30kmh);
    fake->push(cycling_power_measurement, power_200w);
    fake->push(indoor_bike_data, bike_data_25kmh);
    EXPECT_TRUE(co_await test::eventually([&] { return trainer.telemetry.borrow().speed_kmh == 25.0f; }));
    auto t = trainer.telemetry.borrow();
    EXPECT_EQ(t.power, 200);
    EXPECT_EQ(t.cadence, 90.0f);

    fake->push(cycling_power_measurement, {0x20, 0x00, 0xC8, 0x00, 0x0A, 0x00, 0x00, 0x04});  // 10 revs at 1 s
    fake->push(cycling_power_measurement, {0x20, 0x00, 0xC8, 0x00, 0x0B, 0x00, 0x00, 0x08});  // 11 revs at 2 s
    fake->push(indoor_bike_data, bike_data_30kmh);
    EXPECT_TRUE(co_await test::eventually([&] { return trainer.telemetry.borrow().speed_kmh == 30.0f; }));
    EXPECT_FLOAT_EQ(trainer.telemetry.borrow().cadence, 60.0f);
    co_await disconnect(trainer);
  });
}

TEST(Driver, TrainerDataGoesStaleAfterThreeSecondsAndTheLinkEndsAfterTen) {
  test::LogCapture log(rt::log::trainer_ble);
  test::OffsetClock clock;
  auto fake = std::make_shared<FakePeripheral>(ftms_trainer);
  test::run([&](rt::Executor) -> rt::Task<void> {
    auto trainer = co_await start(fake, Erg{100}, frequent_checks(clock.source()));
    fake->push(indoor_bike_data, bike_data_30kmh);
    EXPECT_TRUE(co_await test::eventually([&] { return trainer.telemetry.borrow().cadence == 90.0f; }));
    const auto version = trainer.telemetry.version();
    EXPECT_TRUE(co_await test::eventually([&] { return trainer.telemetry.version() >= version + 3; }));
    EXPECT_EQ(trainer.telemetry.borrow().power, 250) << "the checks leave it alone";

    clock.advance(2900ms);
    fake->push(indoor_bike_data, bike_data_25kmh);  // data again: the silence starts over
    EXPECT_TRUE(co_await test::eventually([&] { return trainer.telemetry.borrow().speed_kmh == 25.0f; }));
    clock.advance(2900ms);
    const auto later = trainer.telemetry.version();
    EXPECT_TRUE(co_await test::eventually([&] { return trainer.telemetry.version() >= later + 3; }));
    EXPECT_FALSE(log.has(Level::warn, "trainer sent no data for 3 s"));

    clock.advance(200ms);
    EXPECT_TRUE(co_await test::eventually([&] { return trainer.telemetry.borrow().power == 0; }));
    auto t = trainer.telemetry.borrow();
    EXPECT_EQ(t.speed_kmh, std::nullopt);
    EXPECT_EQ(t.cadence, 0.0f);
    EXPECT_TRUE(t.connected);
    EXPECT_TRUE(log.has(Level::warn, "trainer sent no data for 3 s"));

    clock.advance(7s);
    EXPECT_TRUE(co_await test::eventually([&] { return trainer.is_finished(); }));
    EXPECT_EQ(trainer.telemetry.borrow(), Telemetry{});
  });
  EXPECT_TRUE(log.has(Level::warn, "trainer sent no data for 10 s: reconnecting"));
  EXPECT_FALSE(log.has(Level::warn, "trainer connection lost"));
  EXPECT_EQ(fake->disconnects(), 1);
}

// Power keeps coming over Cycling Power, cadence over Indoor Bike Data: the
// cadence alone drops when Indoor Bike Data stops.
TEST(Driver, CadenceFromIndoorBikeDataDropsOnceThatStops) {
  test::OffsetClock clock;
  auto fake = std::make_shared<FakePeripheral>(wahoo_trainer);
  test::run([&](rt::Executor) -> rt::Task<void> {
    auto trainer = co_await start(fake, Erg{100}, frequent_checks(clock.source()));
    fake->push(indoor_bike_data, bike_data_30kmh);
    EXPECT_TRUE(co_await test::eventually([&] { return trainer.telemetry.borrow().cadence == 90.0f; }));
    clock.advance(2s);
    fake->push(cycling_power_measurement, power_200w);
    EXPECT_TRUE(co_await test::eventually([&] { return trainer.telemetry.borrow().power == 200; }));
    clock.advance(1s);
    fake->push(cycling_power_measurement, power_200w);
    EXPECT_TRUE(co_await test::eventually([&] { return trainer.telemetry.borrow().cadence == 0.0f; }));
    EXPECT_EQ(trainer.telemetry.borrow().power, 200);
    co_await disconnect(trainer);
  });
}

TEST(Driver, CrankCadenceHoldsAcrossChecksUntilCrankDataStops) {
  test::OffsetClock clock;
  auto fake = std::make_shared<FakePeripheral>(power_only_trainer);
  test::run([&](rt::Executor) -> rt::Task<void> {
    auto trainer = co_await start(fake, Erg{100}, frequent_checks(clock.source()));
    fake->push(cycling_power_measurement, {0x20, 0x00, 0xC8, 0x00, 0x0A, 0x00, 0x00, 0x04});  // 10 revs at 1 s
    fake->push(cycling_power_measurement, {0x20, 0x00, 0xC8, 0x00, 0x0B, 0x00, 0x00, 0x08});  // 11 revs at 2 s
    EXPECT_TRUE(co_await test::eventually([&] { return trainer.telemetry.borrow().cadence > 0.0f; }));
    EXPECT_FLOAT_EQ(trainer.telemetry.borrow().cadence, 60.0f);

    // Every check publishes, whether or not anything changed.
    const auto version = trainer.telemetry.version();
    EXPECT_TRUE(co_await test::eventually([&] { return trainer.telemetry.version() >= version + 3; }));
    EXPECT_FLOAT_EQ(trainer.telemetry.borrow().cadence, 60.0f);

    clock.advance(2500ms);
    EXPECT_TRUE(co_await test::eventually([&] { return trainer.telemetry.borrow().cadence == 0.0f; }));
    EXPECT_EQ(trainer.telemetry.borrow().power, 200);
    co_await disconnect(trainer);
  });
}

TEST(Driver, LogsControlPointResponses) {
  test::LogCapture log(rt::log::trainer_ble);
  auto fake = std::make_shared<FakePeripheral>(
      std::vector{indoor_bike_data, fitness_machine_control_point, wahoo_trainer_control});
  test::run([&](rt::Executor) -> rt::Task<void> {
    auto trainer = co_await start(fake, Erg{100}, patient());
    fake->push(fitness_machine_control_point, {0x80, 0x05});  // too short: ignored
    fake->push(fitness_machine_control_point, {0x80, 0x05, 0x01});
    fake->push(fitness_machine_control_point, {0x80, 0x11, 0x05});
    fake->push(wahoo_trainer_control, {0x01, 0x42});
    EXPECT_TRUE(co_await test::eventually([&] { return log.events().size() == 4; }));
    co_await disconnect(trainer);
  });
  const std::vector<test::LogCapture::Event> expected{
      {Level::info, "trainer connected device=KICKR CORE control=Ftms"},
      {Level::debug, "FTMS command ok request=5"},
      {Level::warn, "FTMS command rejected request=17 result=5"},
      {Level::debug, "Wahoo control point response value=[1, 66]"},
  };
  EXPECT_EQ(log.events(), expected);
}

// --- the ending --------------------------------------------------------------

struct EndingCase {
  const char* name;
  std::function<void(FakePeripheral&)> cause;
  bool logs_connection_lost;
};

class DriverEnding : public testing::TestWithParam<EndingCase> {};

TEST_P(DriverEnding, DisconnectsPublishesDefaultTelemetryAndEnds) {
  const auto& param = GetParam();
  test::LogCapture log(rt::log::trainer_ble);
  auto fake = std::make_shared<FakePeripheral>(ftms_trainer);
  test::run([&](rt::Executor) -> rt::Task<void> {
    auto trainer = co_await start(fake, Erg{100}, frequent_checks());
    EXPECT_TRUE(co_await test::eventually([&] { return fake->stream_opened(); }));
    param.cause(*fake);
    EXPECT_TRUE(co_await test::eventually([&] { return trainer.is_finished(); }));
    EXPECT_EQ(trainer.telemetry.borrow(), Telemetry{});
  });
  EXPECT_EQ(fake->disconnects(), 1);
  EXPECT_EQ(log.has(Level::warn, "trainer connection lost"), param.logs_connection_lost);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, DriverEnding,
    testing::Values(EndingCase{"LinkDropped", [](FakePeripheral& p) { p.drop_link(); }, true},
                    EndingCase{"ConnectionQueryFails",
                               [](FakePeripheral& p) { p.fail(FakePeripheral::Op::is_connected, "gone"); }, true},
                    EndingCase{"StreamEnded", [](FakePeripheral& p) { p.end_stream(); }, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Driver, DisconnectCommandDisconnectsAndPublishesDefaultTelemetry) {
  test::LogCapture log(rt::log::trainer_ble);
  auto fake = answering(ftms_trainer);
  test::run([&](rt::Executor) -> rt::Task<void> {
    auto trainer = co_await start(fake, Erg{100}, frequent_checks());
    co_await disconnect(trainer);
    EXPECT_EQ(trainer.telemetry.borrow(), Telemetry{});
  });
  EXPECT_EQ(fake->disconnects(), 1);
  EXPECT_TRUE(log.at_least(Level::warn).empty());
}

TEST(Driver, DroppedHandleEndsTheTaskLikeDisconnect) {
  auto fake = std::make_shared<FakePeripheral>(ftms_trainer);
  test::run([&](rt::Executor) -> rt::Task<void> {
    auto trainer = co_await start(fake, Erg{100}, single_check());
    auto telemetry = trainer.telemetry;
    auto task = trainer.task;
    { auto dropped = std::move(trainer); }
    EXPECT_TRUE(co_await test::eventually([&] { return task.is_finished(); }));
    EXPECT_EQ(telemetry.borrow(), Telemetry{});
  });
  EXPECT_EQ(fake->disconnects(), 1);
}

TEST(Driver, UnopenableNotificationStreamEndsTheTaskAndReleasesTheTrainer) {
  test::LogCapture log(rt::log::trainer_ble);
  auto fake = std::make_shared<FakePeripheral>(ftms_trainer);
  fake->fail(FakePeripheral::Op::notifications, "no stream");
  test::run([&](rt::Executor) -> rt::Task<void> {
    auto trainer = co_await start(fake, Erg{100}, frequent_checks());
    EXPECT_TRUE(co_await test::eventually([&] { return trainer.is_finished(); }));
    EXPECT_EQ(trainer.telemetry.borrow(), Telemetry{});
  });
  EXPECT_TRUE(log.has(Level::err, "notification stream failed: no stream"));
  EXPECT_TRUE(log.has(Level::warn, "trainer connection lost"));
  EXPECT_EQ(fake->disconnects(), 1);
}

}  // namespace
}  // namespace trainer::ble
