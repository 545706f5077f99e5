#include "spokewire/bridge/telemetry_loop.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_devices.hpp"
#include "support/async.hpp"

namespace spokewire {
namespace {

using namespace std::chrono_literals;
using trainer::Command;
using trainer::Erg;
using trainer::SetMode;
using trainer::Telemetry;
using trainer::sensor::SensorReading;

constexpr const char* default_telemetry_text =
    R"({"cadence":0.0,"connected":false,"control":"none","device":"","erg_adjust_w":0,"has_power":false,)"
    R"("heart_rate":0,"power":0,"sources":{"cadence":{"connected":false,"device":"","source":"auto"},)"
    R"("heart_rate":{"connected":false,"device":"","source":"none"},)"
    R"("power":{"connected":false,"device":"","source":"trainer"}},"speed_kmh":null,"t":"telemetry"})";

Telemetry kickr(std::int16_t power_w = 250) {
  return {.connected = true,
          .device = "KICKR",
          .control = trainer::ControlProtocol::Ftms,
          .power = power_w,
          .cadence = 90.0f,
          .speed_kmh = 31.5f};
}

SensorReading meter(std::int16_t power_w, std::optional<float> cadence = 90.0f) {
  return {.name = "Meter", .cadence = cadence, .power = power_w, .heart_rate = std::nullopt, .connected = true};
}

SensorReading strap(std::uint16_t bpm) {
  return {.name = "Strap", .cadence = std::nullopt, .power = std::nullopt, .heart_rate = bpm, .connected = true};
}

rt::Task<TelemetryFrame> run_pass(State* state, rt::Clock::time_point now) {
  co_return co_await telemetry_pass(*state, now);
}

// A state the test owns, with fake trainer and sensors it can steer between
// passes.
class TelemetryPass : public ::testing::Test {
 protected:
  TelemetryFrame pass(rt::Clock::time_point now = rt::Clock::now()) {
    return test::run([&](rt::Executor) { return run_pass(&state, now); });
  }

  test::FakeTrainer& run_trainer(Telemetry telemetry) {
    auto [fake, handle] = test::fake_trainer(std::move(telemetry));
    state.trainer_handle.emplace(std::move(handle));
    return trainer_fake.emplace(std::move(fake));
  }

  test::FakeSensor& run_sensor(const std::string& id, SensorReading reading) {
    auto [fake, handle] = test::fake_sensor(std::move(reading));
    state.sensors.insert_or_assign(id, std::move(handle));
    return sensors.emplace_back(std::move(fake));
  }

  State state{target::Device{"KICKR"}};
  std::optional<test::FakeTrainer> trainer_fake;
  std::vector<test::FakeSensor> sensors;
};

TEST_F(TelemetryPass, NoTrainerAndDefaultSourcesGiveTheDefaultMessage) {
  state.target = target::None{};
  EXPECT_EQ(telemetry_text(pass()), default_telemetry_text);
}

TEST_F(TelemetryPass, TrainerPowerIsReportedWhileTheTrainerIsConnected) {
  auto& fake = run_trainer(kickr(250));
  auto frame = pass();
  EXPECT_EQ(frame.power, 250.0f);
  EXPECT_EQ(frame.cadence, 90.0f);
  EXPECT_TRUE(frame.has_power);
  EXPECT_EQ(frame.sources.power, (SourceEntry{"trainer", "KICKR", true}));
  EXPECT_EQ(frame.sources.cadence, (SourceEntry{"auto", "KICKR", true}));
  EXPECT_EQ(telemetry_text(frame),
            R"({"cadence":90.0,"connected":true,"control":"ftms","device":"KICKR","erg_adjust_w":0,)"
            R"("has_power":true,"heart_rate":0,"power":250,"sources":{)"
            R"("cadence":{"connected":true,"device":"KICKR","source":"auto"},)"
            R"("heart_rate":{"connected":false,"device":"","source":"none"},)"
            R"("power":{"connected":true,"device":"KICKR","source":"trainer"}},"speed_kmh":31.5,"t":"telemetry"})");

  fake.telemetry.send(Telemetry{});  // the trainer lost its link
  frame = pass();
  EXPECT_EQ(frame.power, std::nullopt);
  EXPECT_FALSE(frame.has_power);

  fake.telemetry.send(kickr(250));
  fake.end();  // a trainer task that ended counts as no trainer
  frame = pass();
  EXPECT_EQ(frame.trainer, Telemetry{});
  EXPECT_FALSE(frame.has_power);
}

TEST_F(TelemetryPass, HeartRateFromTheTrainerIsNeverAValueButNamesTheTrainer) {
  run_trainer(kickr());
  state.sources.heart_rate = "trainer";
  auto frame = pass();
  EXPECT_EQ(frame.heart_rate, std::nullopt);
  EXPECT_EQ(frame.sources.heart_rate, (SourceEntry{"trainer", "KICKR", true}));
  EXPECT_NE(telemetry_text(frame).find(R"("heart_rate":0,)"), std::string::npos);
}

TEST_F(TelemetryPass, SensorSourceWithoutAConnectedReadingSuppliesNothing) {
  run_trainer(kickr());
  auto lost_meter = meter(180);
  lost_meter.connected = false;
  run_sensor("PM", lost_meter);
  for (const char* id : {"AA:BB:CC:DD:EE:FF", "PM"}) {
    state.sources.power = id;
    auto frame = pass();
    EXPECT_EQ(frame.power, std::nullopt) << id;
    EXPECT_FALSE(frame.has_power) << id;
    EXPECT_EQ(frame.sources.power, (SourceEntry{id, "", false})) << id;
    // cadence "auto" falls back to the trainer while the meter gives nothing
    EXPECT_EQ(frame.sources.cadence, (SourceEntry{"auto", "KICKR", true})) << id;
  }
}

TEST_F(TelemetryPass, ConnectedSensorsSupplyTheirValues) {
  run_trainer(kickr(250));
  run_sensor("PM", meter(180, 92.0f));
  run_sensor("HRM", strap(141));
  state.sources = {"PM", "auto", "HRM"};
  auto frame = pass();
  EXPECT_EQ(frame.power, 180.0f);
  EXPECT_EQ(frame.cadence, 92.0f);
  EXPECT_EQ(frame.heart_rate, 141.0f);
  EXPECT_TRUE(frame.has_power);
  EXPECT_EQ(frame.sources.power, (SourceEntry{"PM", "Meter", true}));
  EXPECT_EQ(frame.sources.cadence, (SourceEntry{"auto", "Meter", true}));
  EXPECT_EQ(frame.sources.heart_rate, (SourceEntry{"HRM", "Strap", true}));
  EXPECT_EQ(frame.trainer.device, "KICKR");  // the trainer's own fields stay

  // A connected source that has reported no power yet still counts as power.
  state.sources.power = "HRM";
  frame = pass();
  EXPECT_EQ(frame.power, std::nullopt);
  EXPECT_TRUE(frame.has_power);
}

// Each quantity follows its own source: a silent trainer makes trainer power
// and speed stale while a strap that still sends keeps heart rate fresh.
TEST_F(TelemetryPass, EachQuantityIsStaleWhenItsOwnSourceHasBeenSilentForThreeSeconds) {
  const auto start = rt::Clock::now();
  auto trainer = kickr();
  trainer.data_at = start;
  run_trainer(trainer);
  auto pm = meter(180);
  pm.data_at = start + 2s;
  run_sensor("PM", pm);
  auto hrm = strap(141);
  hrm.data_at = start + 1s;
  run_sensor("HRM", hrm);

  struct Case {
    Sources sources;
    rt::Clock::duration at;
    StaleQuantities stale;
  };
  const std::vector<Case> cases{
      {{"trainer", "auto", "none"}, 2900ms, {}},
      {{"trainer", "auto", "none"}, 3s, {.power = true, .cadence = true, .heart_rate = false, .speed = true}},
      {{"trainer", "auto", "HRM"}, 3s, {.power = true, .cadence = true, .heart_rate = false, .speed = true}},
      {{"trainer", "auto", "HRM"}, 4s, {.power = true, .cadence = true, .heart_rate = true, .speed = true}},
      // Cadence "auto" follows the meter that gives it.
      {{"PM", "auto", "HRM"}, 4s, {.power = false, .cadence = false, .heart_rate = true, .speed = true}},
      {{"PM", "trainer", "trainer"}, 5s, {.power = true, .cadence = true, .heart_rate = true, .speed = true}},
      // A source that is not connected is not stale: it is absent.
      {{"AA:BB:CC:DD:EE:FF", "none", "none"}, 10s, {.power = false, .cadence = false, .heart_rate = false, .speed = true}},
  };
  for (const auto& c : cases) {
    state.sources = c.sources;
    pass(start + c.at);
    EXPECT_EQ(state.stale, c.stale) << debug_text(c.sources) << " at " << c.at.count();
  }

  trainer_fake->telemetry.send(Telemetry{});  // the trainer lost its link: no speed source
  state.sources = {"trainer", "auto", "none"};
  pass(start + 10s);
  EXPECT_EQ(state.stale, StaleQuantities{});
}

// The simulated trainer and sensors do not tell when they last sent: they never fall silent.
TEST_F(TelemetryPass, SourcesThatDoNotTellWhenTheySentAreNeverStale) {
  run_trainer(kickr());
  run_sensor("HRM", strap(141));
  state.sources = {"trainer", "auto", "HRM"};
  pass(rt::Clock::now() + 1h);
  EXPECT_EQ(state.stale, StaleQuantities{});
}

TEST_F(TelemetryPass, SimulatedTrainerPowerFeedsTheSimulatedSensorsOnEveryPass) {
  state.target = target::Sim{};
  auto& fake = run_trainer(kickr(-5));
  auto subscriber = state.sim_power.subscribe();

  pass();
  EXPECT_EQ(subscriber.borrow(), 0);
  fake.telemetry.send(kickr(250));
  pass();
  EXPECT_EQ(subscriber.borrow(), 250);
  const auto version = subscriber.version();
  pass();
  EXPECT_EQ(subscriber.version(), version + 1);  // published although unchanged

  state.target = target::Device{"KICKR"};
  pass();
  EXPECT_EQ(subscriber.version(), version + 1);
}

// Power matching, driven with synthetic instants one pass every 250 ms.
class PowerMatching : public TelemetryPass {
 protected:
  void SetUp() override {
    state.mode = Erg{200};
    state.sources.power = "PM";
    run_trainer(kickr(200));
    run_sensor("PM", meter(180));
  }

  TelemetryFrame pass_at(int index) { return pass(start + index * 250ms); }

  // Runs passes first..last and gives the "erg_adjust_w" of each.
  std::vector<std::int32_t> passes(int first, int last) {
    std::vector<std::int32_t> adjustments;
    for (int i = first; i <= last; ++i) adjustments.push_back(pass_at(i).erg_adjust_w);
    return adjustments;
  }

  test::FakeSensor& meter_fake() { return sensors.front(); }

  const rt::Clock::time_point start = rt::Clock::now();
};

Command erg(std::uint16_t watts) { return SetMode{Erg{watts}}; }

TEST_F(PowerMatching, SteadyLowMeterRaisesTheTargetOnceAfterTheWindow) {
  // Pass 0 starts tracking, pass 1 opens the window, pass 17 closes it 4 s later.
  auto adjustments = passes(0, 16);
  EXPECT_EQ(adjustments, std::vector<std::int32_t>(17, 0));
  EXPECT_EQ(trainer_fake->take_commands(), std::vector<Command>{erg(200)});

  EXPECT_EQ(pass_at(17).erg_adjust_w, 11);
  EXPECT_EQ(trainer_fake->take_commands(), std::vector<Command>{erg(211)});

  // The correction is not sent again while its value stays.
  adjustments = passes(18, 33);
  EXPECT_EQ(adjustments, std::vector<std::int32_t>(16, 11));
  EXPECT_TRUE(trainer_fake->take_commands().empty());
  EXPECT_EQ(state.erg_applied, 211);

  // Back to the trainer's own power: the plain target is restored once.
  state.sources.power = "trainer";
  EXPECT_EQ(pass_at(34).erg_adjust_w, 0);
  EXPECT_EQ(pass_at(35).erg_adjust_w, 0);
  EXPECT_EQ(trainer_fake->take_commands(), std::vector<Command>{erg(200)});
  EXPECT_EQ(state.erg_applied, std::nullopt);
}

TEST_F(PowerMatching, MeterGoingAwayRestoresThePlainTarget) {
  passes(0, 17);
  trainer_fake->take_commands();
  meter_fake().reading.send(SensorReading{});  // the meter lost its link
  EXPECT_EQ(pass_at(18).erg_adjust_w, 0);
  EXPECT_EQ(trainer_fake->take_commands(), std::vector<Command>{erg(200)});
}

TEST_F(PowerMatching, NothingIsSentToATrainerThatHasEnded) {
  trainer_fake->end();
  EXPECT_EQ(passes(0, 17), std::vector<std::int32_t>(18, 0));
  EXPECT_TRUE(trainer_fake->take_commands().empty());
  EXPECT_EQ(state.erg_applied, std::nullopt);
}

TEST_F(PowerMatching, SimModeMatchesNothing) {
  state.mode = trainer::Sim{2.0f};
  EXPECT_EQ(passes(0, 17), std::vector<std::int32_t>(18, 0));
  EXPECT_TRUE(trainer_fake->take_commands().empty());
}

struct InvalidSample {
  const char* name;
  SensorReading reading;
};

class PowerMatchingInvalidSample : public PowerMatching, public ::testing::WithParamInterface<InvalidSample> {};

TEST_P(PowerMatchingInvalidSample, RestartsTheWindowWithoutChangingTheCorrection) {
  passes(0, 7);                                   // the window opened at pass 1
  meter_fake().reading.send(GetParam().reading);  // pass 8 is invalid
  EXPECT_EQ(pass_at(8).erg_adjust_w, 0);
  meter_fake().reading.send(meter(180));  // pass 9 opens a new window
  EXPECT_EQ(passes(9, 24), std::vector<std::int32_t>(16, 0));
  EXPECT_EQ(pass_at(25).erg_adjust_w, 11);  // 4 s after pass 9
  EXPECT_EQ(trainer_fake->take_commands(), (std::vector<Command>{erg(200), erg(211)}));
}

INSTANTIATE_TEST_SUITE_P(Table, PowerMatchingInvalidSample,
                         ::testing::Values(InvalidSample{"zero_watts", meter(0)},
                                           InvalidSample{"zero_cadence", meter(180, 0.0f)}),
                         [](const auto& info) { return std::string(info.param.name); });

rt::Task<std::vector<std::string>> first_messages(SharedState state, GameBroadcast out, std::chrono::milliseconds period,
                                                  std::size_t count) {
  auto from_bridge = out.subscribe();
  auto ex = co_await rt::asio::this_coro::executor;
  rt::detach(ex, telemetry_loop(state, out, period));
  std::vector<std::string> texts;
  while (texts.size() < count) {
    auto event = co_await from_bridge.receive();
    if (auto* text = std::get_if<std::shared_ptr<const std::string>>(&event)) texts.push_back(**text);
  }
  co_return texts;
}

TEST(TelemetryLoop, FirstMessageComesAtOnce) {
  auto state = make_shared_state(target::None{});
  auto out = rt::make_broadcast<std::string>(broadcast_capacity);
  // With an hour between ticks only the first, immediate tick can arrive.
  auto texts = test::run([&](rt::Executor) { return first_messages(state, out, 1h, 1); }, 5s);
  EXPECT_EQ(texts, std::vector<std::string>{default_telemetry_text});
}

TEST(TelemetryLoop, BroadcastsEveryTick) {
  auto state = make_shared_state(target::None{});
  auto out = rt::make_broadcast<std::string>(broadcast_capacity);
  auto texts = test::run([&](rt::Executor) { return first_messages(state, out, 5ms, 4); }, 5s);
  EXPECT_EQ(texts, std::vector<std::string>(4, default_telemetry_text));
}

}  // namespace
}  // namespace spokewire
