#include "spokewire/bridge/state.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "support/async.hpp"

namespace spokewire {
namespace {

using namespace std::chrono_literals;
using trainer::sensor::SensorHandle;
using trainer::sensor::SensorReading;

// A sensor whose reading the test sets directly.
struct FakeSensor {
  rt::WatchSender<SensorReading> writer;
  SensorHandle handle;
};

FakeSensor fake_sensor(SensorReading reading) {
  auto [tx, rx] = rt::make_watch<SensorReading>(std::move(reading));
  auto [stop_tx, stop_rx] = rt::make_oneshot();
  return {std::move(tx), SensorHandle(std::move(stop_tx), std::move(rx), rt::TaskHandle())};
}

SensorReading connected_meter(std::optional<float> cadence) {
  return {.name = "Meter", .cadence = cadence, .power = 200, .heart_rate = std::nullopt, .connected = true};
}

struct SourceCase {
  const char* name;
  TrainerTarget target;
  Sources sources;
  std::optional<SensorReading> meter;  // the reading of sensor "PM" when running
  Src power, cadence, heart_rate;
  std::set<std::string> wanted;
};

void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.name; }

class SourceRules : public ::testing::TestWithParam<SourceCase> {};

TEST_P(SourceRules, ResolveEachQuantity) {
  const auto& c = GetParam();
  State state(c.target);
  state.sources = c.sources;
  std::optional<FakeSensor> meter;
  if (c.meter) {
    meter.emplace(fake_sensor(*c.meter));
    state.sensors.emplace("PM", std::move(meter->handle));
  }
  EXPECT_EQ(state.power_src(), c.power);
  EXPECT_EQ(state.cadence_src(), c.cadence);
  EXPECT_EQ(state.hr_src(), c.heart_rate);
  EXPECT_EQ(state.wanted_sensors(), c.wanted);
}

const Src trainer_src = src::Trainer{};
const Src none_src = src::None{};
Src sensor(std::string id) { return src::Sensor{std::move(id)}; }

INSTANTIATE_TEST_SUITE_P(
    Table, SourceRules,
    ::testing::Values(
        SourceCase{"defaults", target::None{}, Sources{}, std::nullopt, trainer_src, trainer_src, none_src, {}},
        SourceCase{"meter with cadence drives auto cadence", target::None{}, {"PM", "auto", "none"},
                   connected_meter(90.0f), sensor("PM"), sensor("PM"), none_src, {"PM"}},
        SourceCase{"meter without cadence leaves cadence to the trainer", target::None{}, {"PM", "auto", "none"},
                   connected_meter(std::nullopt), sensor("PM"), trainer_src, none_src, {"PM"}},
        SourceCase{"disconnected meter leaves cadence to the trainer", target::None{}, {"PM", "auto", "none"},
                   SensorReading{.name = "Meter", .cadence = 90.0f, .power = 200, .heart_rate = std::nullopt, .connected = false}, sensor("PM"), trainer_src,
                   none_src, {"PM"}},
        SourceCase{"power none, cadence auto", target::None{}, {"none", "auto", "none"}, std::nullopt, none_src,
                   trainer_src, none_src, {}},
        SourceCase{"the wanted trainer's own device", target::Device{"KICKR"}, {"kickr", "auto", "none"},
                   std::nullopt, trainer_src, trainer_src, none_src, {}},
        SourceCase{"same text is a sensor when the target is the simulated trainer", target::Sim{},
                   {"kickr", "auto", "none"}, std::nullopt, sensor("kickr"), trainer_src, none_src, {"kickr"}},
        SourceCase{"exact words only: Trainer, NONE and ' auto' are ids", target::None{},
                   {"Trainer", " auto", "NONE"}, std::nullopt, sensor("Trainer"), sensor(" auto"), sensor("NONE"),
                   {"Trainer", " auto", "NONE"}},
        SourceCase{"empty text is no source", target::None{}, {"", "", ""}, std::nullopt, none_src, none_src,
                   none_src, {}},
        SourceCase{"one id for power and heart rate is wanted once", target::None{}, {"HR1", "auto", "HR1"},
                   std::nullopt, sensor("HR1"), trainer_src, sensor("HR1"), {"HR1"}}),
    [](const auto& info) {
      std::string name = info.param.name;
      for (auto& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

TEST(StateReading, AbsentForUnknownOrDisconnectedSensors) {
  State state(target::None{});
  auto off = fake_sensor(SensorReading{.name = "HR", .cadence = std::nullopt, .power = std::nullopt, .heart_rate = 120, .connected = false});
  state.sensors.emplace("HR", std::move(off.handle));
  EXPECT_FALSE(state.reading("HR"));
  EXPECT_FALSE(state.reading("other"));
}

// A trainer task stand-in whose commands the test reads.
struct FakeTrainer {
  rt::QueueReceiver<trainer::Command> commands;
  rt::WatchSender<trainer::Telemetry> telemetry;
};

FakeTrainer install_fake_trainer(State& state, std::size_t capacity = trainer::command_queue_capacity) {
  auto [tx, rx] = rt::make_queue<trainer::Command>(capacity);
  auto [ttx, trx] = rt::make_watch<trainer::Telemetry>({});
  auto finished = std::make_shared<bool>(false);
  state.trainer_handle.emplace(std::move(tx), std::move(trx), rt::TaskHandle(finished));
  return {std::move(rx), std::move(ttx)};
}

std::vector<trainer::Command> drain(rt::QueueReceiver<trainer::Command>& rx) {
  std::vector<trainer::Command> out;
  while (auto c = rx.try_receive()) out.push_back(*c);
  return out;
}

TEST(TrainerControl, ShowsWhatTheRunningTrainerPublishesAndNothingOnceItEnded) {
  State state(target::None{});
  EXPECT_EQ(state.trainer_control(), std::nullopt);
  auto [tx, rx] = rt::make_queue<trainer::Command>(trainer::command_queue_capacity);
  auto [ttx, trx] = rt::make_watch<trainer::Telemetry>({});
  auto [ctx, crx] = rt::make_watch<trainer::ControlStatus>({});
  auto finished = std::make_shared<bool>(false);
  state.trainer_handle.emplace(std::move(tx), std::move(trx), std::move(crx), rt::TaskHandle(finished));
  trainer::ControlStatus published;
  published.control = trainer::ControlState::granted;
  published.confirmed = trainer::Erg{200};
  published.wanted = trainer::Erg{210};
  ctx.send(published);
  const auto control = state.trainer_control();
  ASSERT_TRUE(control);
  EXPECT_EQ(control->control, trainer::ControlState::granted);
  EXPECT_EQ(control->confirmed, trainer::Mode{trainer::Erg{200}});
  EXPECT_EQ(control->wanted, trainer::Mode{trainer::Erg{210}});
  *finished = true;
  EXPECT_EQ(state.trainer_control(), std::nullopt);
}

TEST(SetTarget, DisconnectsTheRunningTrainerEvenForTheSameTarget) {
  test::run([](rt::Executor) -> rt::Task<void> {
    auto state = make_shared_state(target::Device{"KICKR"});
    std::optional<FakeTrainer> fake;
    {
      auto locked = co_await state->lock();
      fake.emplace(install_fake_trainer(*locked));
    }
    TrainerTarget same = target::Device{"KICKR"};
    co_await set_target(state, same);
    EXPECT_EQ(drain(fake->commands), std::vector<trainer::Command>{trainer::Disconnect{}});
    auto locked = co_await state->lock();
    EXPECT_FALSE(locked->trainer_handle);
    EXPECT_EQ(locked->target, TrainerTarget(target::Device{"KICKR"}));
  });
}

TEST(SendToTrainer, RecordsModeAndWeightAndForwardsEveryCommand) {
  test::run([](rt::Executor) -> rt::Task<void> {
    auto state = make_shared_state(target::Sim{});
    // Without a trainer the settings are recorded for the next one.
    {
      auto locked = co_await state->lock();
      locked->erg_applied = 190;
    }
    co_await send_to_trainer(state, trainer::SetMode{trainer::Erg{200}});
    co_await send_to_trainer(state, trainer::SetSimPower{180});
    {
      auto locked = co_await state->lock();
      EXPECT_EQ(locked->mode, trainer::Mode(trainer::Erg{200}));
      EXPECT_FALSE(locked->erg_applied);
    }
    std::optional<FakeTrainer> fake;
    {
      auto locked = co_await state->lock();
      fake.emplace(install_fake_trainer(*locked));
    }
    co_await send_to_trainer(state, trainer::SetWeight{72.5f});
    co_await send_to_trainer(state, trainer::SetSimPower{150});
    auto locked = co_await state->lock();
    EXPECT_EQ(locked->weight, 72.5f);
    EXPECT_EQ(drain(fake->commands),
              (std::vector<trainer::Command>{trainer::SetWeight{72.5f}, trainer::SetSimPower{150}}));
  });
}

// A trainer task that stops taking commands must not freeze the bridge: the
// sender holding the State lock never waits, and instead of dropping one
// command it ends that trainer connection, so that the supervisor connects
// again with the recorded mode and weight.
TEST(SendToTrainer, FullQueueOfAStuckTrainerEndsThatConnectionWithoutWaiting) {
  test::run([](rt::Executor) -> rt::Task<void> {
    auto state = make_shared_state(target::Sim{});
    std::optional<FakeTrainer> stuck;
    {
      auto locked = co_await state->lock();
      stuck.emplace(install_fake_trainer(*locked, 1));
    }
    co_await send_to_trainer(state, trainer::SetWeight{80.0f});  // fills the queue
    const auto started = rt::Clock::now();
    co_await send_to_trainer(state, trainer::SetMode{trainer::Erg{250}});
    EXPECT_LT(rt::Clock::now() - started, 5s);  // waiting for the stuck trainer would never end
    auto locked = co_await state->lock();
    EXPECT_EQ(locked->mode, trainer::Mode(trainer::Erg{250}));  // recorded for the next connection
    EXPECT_FALSE(locked->trainer_handle) << "the stuck trainer's connection is ended";
    EXPECT_EQ(drain(stuck->commands), std::vector<trainer::Command>{trainer::SetWeight{80.0f}});
    EXPECT_TRUE(stuck->commands.closed()) << "the task takes the closed queue as Disconnect";
  });
}

TEST(SendToTrainer, EndedTrainerIsIgnored) {
  test::run([](rt::Executor) -> rt::Task<void> {
    auto state = make_shared_state(target::Sim{});
    {
      auto locked = co_await state->lock();
      auto fake = install_fake_trainer(*locked);
    }  // the task's end of the queue is gone
    co_await send_to_trainer(state, trainer::SetMode{trainer::Erg{100}});
    auto locked = co_await state->lock();
    EXPECT_EQ(locked->mode, trainer::Mode(trainer::Erg{100}));
  });
}

// What the game heard about the trainer's control carries to its next link
// only while the game asks nothing new; another trainer starts afresh.
TEST(TrainerControlHistory, AnotherTargetClearsWhatTheGameHeardAndAnotherTrainerStartsAfresh) {
  test::run([](rt::Executor) -> rt::Task<void> {
    auto state = make_shared_state(target::Device{"KICKR"});
    std::shared_ptr<trainer::ble::ControlHistory> history;
    {
      auto locked = co_await state->lock();
      history = locked->control_history;
      history->asked = trainer::Erg{200};
      history->told = {"no answer"};
      history->failures_in_row = 3;
    }
    co_await send_to_trainer(state, trainer::SetMode{trainer::Erg{200}});
    EXPECT_EQ(history->told, std::vector<std::string>{"no answer"}) << "the same target";
    co_await send_to_trainer(state, trainer::SetMode{trainer::Erg{250}});
    EXPECT_TRUE(history->told.empty());
    EXPECT_EQ(history->failures_in_row, 3) << "the trainer still failed";
    TrainerTarget other = target::Device{"Wahoo KICKR"};  // named: g++ 12 mishandles a converted temporary here
    co_await set_target(state, other);
    auto locked = co_await state->lock();
    EXPECT_NE(locked->control_history, history);
    EXPECT_EQ(locked->control_history->failures_in_row, 0);
  });
}

TEST(SourcesDebugText, QuotesAndEscapesEachMember) {
  EXPECT_EQ(debug_text(Sources{}), R"(Sources { power: "trainer", cadence: "auto", heart_rate: "none" })");
  EXPECT_EQ(debug_text(Sources{"a\nb\x1b[2Jc", "say \"x\"", "C:\\"}),
            R"(Sources { power: "a\nb\u{1b}[2Jc", cadence: "say \"x\"", heart_rate: "C:\\" })");
}

}  // namespace
}  // namespace spokewire
