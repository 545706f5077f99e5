#include "trainer/ble/trainer_connect.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/async.hpp"
#include "support/fake_central.hpp"
#include "support/fake_peripheral.hpp"
#include "support/log_capture.hpp"
#include "support/eventually.hpp"

namespace trainer::ble {
namespace {

using namespace std::chrono_literals;
using namespace central::uuids;
using Level = rt::log::Level;
using Op = test::FakePeripheral::Op;
using test::FakePeripheral;

const central::Uuid heart_rate = heart_rate_measurement;

rt::Task<rt::Result<TrainerHandle>> connect_fake(std::shared_ptr<FakePeripheral> fake) {
  co_return co_await connect_peripheral(std::move(fake), "KICKR CORE", Erg{100}, 80.0f, DriverTiming{.connection_check = 24h});
}

rt::Task<void> disconnect(TrainerHandle& trainer) {
  co_await trainer.commands.send(Disconnect{});
  EXPECT_TRUE(co_await test::eventually([&] { return trainer.is_finished(); }));
}

struct LinkCase {
  const char* name;
  std::vector<central::Uuid> characteristics;  // in the platform's order
  ControlProtocol control;
  std::vector<central::Uuid> subscriptions;
};

class TrainerConnect : public testing::TestWithParam<LinkCase> {};

TEST_P(TrainerConnect, SubscribesInLinkOrderAndPicksTheProtocol) {
  const auto& param = GetParam();
  test::LogCapture log(rt::log::trainer_ble);
  auto fake = std::make_shared<FakePeripheral>(param.characteristics);
  test::run([&](rt::Executor) -> rt::Task<void> {
    auto trainer = co_await connect_fake(fake);
    if (!trainer) {
      ADD_FAILURE() << trainer.error().chain();
      co_return;
    }
    Telemetry initial;
    initial.connected = true;
    initial.device = "KICKR CORE";
    initial.control = param.control;
    const auto telemetry = trainer->telemetry.borrow();
    EXPECT_TRUE(telemetry.data_at.has_value()) << "silence counts from the link's start";
    initial.data_at = telemetry.data_at;
    EXPECT_EQ(telemetry, initial);
    EXPECT_FALSE(trainer->is_finished());
    co_await disconnect(*trainer);
  });
  EXPECT_EQ(fake->subscriptions(), param.subscriptions);
  EXPECT_TRUE(log.has(Level::info, "trainer connected device=KICKR CORE control=" +
                                       std::string(debug_text(param.control))));
}

INSTANTIATE_TEST_SUITE_P(
    Trainers, TrainerConnect,
    testing::Values(
        LinkCase{"FtmsOnly",
                 {fitness_machine_control_point, indoor_bike_data},
                 ControlProtocol::Ftms,
                 {indoor_bike_data, fitness_machine_control_point}},
        LinkCase{"WahooWithoutFtmsControl",
                 {wahoo_trainer_control, indoor_bike_data, cycling_power_measurement},
                 ControlProtocol::Wahoo,
                 {cycling_power_measurement, indoor_bike_data, wahoo_trainer_control}},
        LinkCase{"FtmsWinsOverWahoo",
                 {wahoo_trainer_control, cycling_power_measurement, fitness_machine_control_point, indoor_bike_data},
                 ControlProtocol::Ftms,
                 {cycling_power_measurement, indoor_bike_data, fitness_machine_control_point, wahoo_trainer_control}},
        LinkCase{"PowerOnlyFirstMatchAndUnknownSkipped",
                 {heart_rate, cycling_power_measurement, cycling_power_measurement},
                 ControlProtocol::None,
                 {cycling_power_measurement}}),
    [](const auto& info) { return std::string(info.param.name); });

struct FailureCase {
  const char* name;
  std::vector<central::Uuid> characteristics;
  std::function<void(FakePeripheral&)> inject;
  std::string error_chain;
  int disconnects;
  std::vector<central::Uuid> subscriptions;
};

class TrainerConnectFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(TrainerConnectFailure, ReportsTheErrorAndLetsGoOfAConnectedTrainer) {
  const auto& param = GetParam();
  auto fake = std::make_shared<FakePeripheral>(param.characteristics);
  param.inject(*fake);
  const auto error = test::run([&](rt::Executor) -> rt::Task<std::string> {
    auto trainer = co_await connect_fake(fake);
    co_return trainer ? std::string("connected") : trainer.error().chain();
  });
  EXPECT_EQ(error, param.error_chain);
  EXPECT_EQ(fake->disconnects(), param.disconnects);
  EXPECT_EQ(fake->subscriptions(), param.subscriptions);
}

const std::vector<central::Uuid> wahoo_trainer{cycling_power_measurement, indoor_bike_data, wahoo_trainer_control};

INSTANTIATE_TEST_SUITE_P(
    Failures, TrainerConnectFailure,
    testing::Values(
        FailureCase{"ConnectFails", wahoo_trainer, [](FakePeripheral& p) { p.fail(Op::connect, "radio off"); },
                    "connect failed: radio off", 0, {}},
        FailureCase{"ServiceDiscoveryFails", wahoo_trainer,
                    [](FakePeripheral& p) { p.fail(Op::discover_services, "gatt error"); }, "gatt error", 1, {}},
        FailureCase{"NeitherPowerSource",
                    {fitness_machine_control_point, wahoo_trainer_control, heart_rate},
                    [](FakePeripheral&) {},
                    "'KICKR CORE' exposes neither Cycling Power nor FTMS data",
                    1,
                    {}},
        FailureCase{"FirstSubscriptionFails", wahoo_trainer,
                    [](FakePeripheral& p) { p.fail_subscribe(cycling_power_measurement, "not permitted"); },
                    "subscribe 00002a63-0000-1000-8000-00805f9b34fb: not permitted", 1, {}},
        FailureCase{"LaterSubscriptionFails", wahoo_trainer,
                    [](FakePeripheral& p) { p.fail_subscribe(wahoo_trainer_control, "not permitted"); },
                    "subscribe a026e005-0a7d-4ab3-97fa-f1500f9feb8b: not permitted",
                    1,
                    {cycling_power_measurement, indoor_bike_data}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TrainerConnectByName, LooksTheTrainerUpAndShowsItsAdvertisedNameAndAddress) {
  auto fake = std::make_shared<FakePeripheral>(std::vector{indoor_bike_data, fitness_machine_control_point});
  fake->set_properties({.address = "C4:DE:11:22:33:44", .local_name = "KICKR CORE 1234", .rssi = -50, .services = {}});
  test::FakeCentral central({fake});
  test::run([&](rt::Executor) -> rt::Task<void> {
    auto trainer = co_await connect(central, "core", Sim{1.0f}, 80.0f, DriverTiming{.connection_check = 24h});
    if (!trainer) {
      ADD_FAILURE() << trainer.error().chain();
      co_return;
    }
    EXPECT_EQ(trainer->telemetry.borrow().device, "KICKR CORE 1234");
    EXPECT_EQ(trainer->id, "C4:DE:11:22:33:44");
    co_await disconnect(*trainer);
  });
  EXPECT_EQ(fake->subscriptions(), (std::vector{indoor_bike_data, fitness_machine_control_point}));
}

TEST(TrainerConnectByName, PassesLookupErrorsOnUnchanged) {
  test::FakeCentral central;
  const auto error = test::run([&](rt::Executor) -> rt::Task<std::string> {
    auto trainer = co_await connect(central, "core", Erg{100}, 80.0f);
    co_return trainer ? std::string("connected") : trainer.error().chain();
  });
  EXPECT_EQ(error, "no Bluetooth adapter found");
}

}  // namespace
}  // namespace trainer::ble
