#include "spokewire/bridge/supervisor.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/eventually.hpp"
#include "support/fake_devices.hpp"
#include "support/log_capture.hpp"
#include "spokewire/protocol/outbound.hpp"
#include "support/async.hpp"

namespace spokewire {
namespace {

using namespace std::chrono_literals;
using trainer::Command;
using trainer::TrainerHandle;

// Stands in for the Bluetooth trainer and sensor connections: records every
// attempt, can hold the first trainer attempt until a gate fires, and fails
// or hands out a fake trainer named after its target.
struct Script {
  struct Call {
    std::string target;
    trainer::Mode mode;
    float weight_kg;
    rt::Clock::time_point at;
  };
  std::vector<Call> calls;
  std::optional<rt::OneshotReceiver> gate;
  std::optional<rt::Error> failure;
  std::deque<test::FakeTrainer> made;  // stable references while it grows
  std::size_t sensor_calls = 0;
};

rt::Task<rt::Result<TrainerHandle>> scripted_trainer(std::shared_ptr<Script> script, std::string target,
                                                     trainer::Mode mode, float weight_kg) {
  script->calls.push_back({target, mode, weight_kg, rt::Clock::now()});
  if (auto gate = std::exchange(script->gate, std::nullopt)) co_await gate->wait();
  if (script->failure) co_return *script->failure;
  auto [fake, handle] = test::fake_trainer(trainer::Telemetry{.connected = true,
                                                              .device = target,
                                                              .control = trainer::ControlProtocol::Ftms,
                                                              .power = 0,
                                                              .cadence = 0.0f,
                                                              .speed_kmh = std::nullopt});
  script->made.push_back(std::move(fake));
  co_return std::move(handle);
}

rt::Task<rt::Result<trainer::sensor::SensorHandle>> unreachable_sensor(std::shared_ptr<Script> script,
                                                                       std::string id) {
  ++script->sensor_calls;
  co_return rt::Error("device '" + id + "' not found");
}

Connectors connectors(std::shared_ptr<Script> script) {
  return {
      .trainer = [script](std::string target, trainer::Mode mode, float weight_kg, bool,
                          std::shared_ptr<trainer::ble::ControlHistory>) {
        return scripted_trainer(script, std::move(target), mode, weight_kg);
      },
      .sensor = [script](std::string id) { return unreachable_sensor(script, std::move(id)); },
  };
}

std::optional<std::string> running_trainer(const State& state) {
  if (!state.trainer_alive()) return std::nullopt;
  return state.trainer_handle->telemetry.borrow().device;
}

struct Bench {
  explicit Bench(TrainerTarget target) : state(make_shared_state(std::move(target))) {}

  rt::Task<void> start(std::chrono::milliseconds period, rt::Clock::duration sensor_hold_back = 1h) {
    auto ex = co_await rt::asio::this_coro::executor;
    rt::detach(ex, supervisor(state, out, connectors(script), period, sensor_hold_back));
  }

  SharedState state;
  GameBroadcast out = rt::make_broadcast<std::string>(broadcast_capacity);
  GameBroadcastReceiver from_bridge = out.subscribe();
  std::shared_ptr<Script> script = std::make_shared<Script>();
};

TEST(Supervisor, SimulatedTrainerAndSensorsStartInTheFirstCycle) {
  test::run([](rt::Executor) -> rt::Task<void> {
    Bench bench(target::Sim{});
    {
      auto locked = co_await bench.state->lock();
      locked->mode = trainer::Erg{200};
      locked->sources.heart_rate = "sim";
    }
    co_await bench.start(1h);  // only the first cycle can run in this test
    EXPECT_TRUE(co_await test::eventually(bench.state, [](State& s) {
      if (!s.trainer_alive() || !s.reading("sim")) return false;
      const auto telemetry = s.trainer_handle->telemetry.borrow();
      return telemetry.connected && telemetry.device == "Simulated trainer";
    }));
    auto locked = co_await bench.state->lock();
    const auto power = locked->trainer_handle->telemetry.borrow().power;
    EXPECT_GE(power, 194);  // started in the recorded ERG mode
    EXPECT_LE(power, 206);
    EXPECT_FALSE(locked->trainer_connecting);
    EXPECT_TRUE(bench.script->calls.empty());
  });
}

TEST(Supervisor, FailedAttemptIsLoggedBroadcastAndRetriedEveryPeriod) {
  struct Case {
    rt::Error failure;
    std::string logged;     // the warning, "connect failed" said once
    std::string broadcast;  // the games' error text: the chain as it is
  };
  const std::vector<Case> cases{
      {rt::Error("connect failed", rt::Error("le-connection-abort-by-local")),
       "connect failed: le-connection-abort-by-local", "connect failed: le-connection-abort-by-local"},
      {rt::Error("device 'KICKR' not found"), "connect failed: device 'KICKR' not found",
       "device 'KICKR' not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    test::LogCapture log;
    test::run([&c](rt::Executor) -> rt::Task<void> {
      Bench bench(target::Device{"KICKR"});
      bench.script->failure = c.failure;
      co_await bench.start(30ms);
      for (int i = 0; i < 3; ++i) {
        auto event = co_await bench.from_bridge.receive();
        auto* text = std::get_if<std::shared_ptr<const std::string>>(&event);
        EXPECT_TRUE(text && **text == error_text(c.broadcast));
      }
      const auto& calls = bench.script->calls;
      EXPECT_GE(calls.size(), 3u);
      for (std::size_t i = 1; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].target, "KICKR");
        EXPECT_GE(calls[i].at - calls[i - 1].at, 30ms);
      }
      EXPECT_TRUE(co_await test::eventually(
          bench.state, [](State& s) { return !s.trainer_connecting && !s.trainer_handle; }));
    });
    const auto warnings = log.at_least(rt::log::Level::warn);
    EXPECT_GE(warnings.size(), 3u);
    for (const auto& warning : warnings) EXPECT_EQ(warning.line, c.logged);
  }
}

TEST(Supervisor, TrainerConnectedForAnOutdatedTargetIsDisconnectedAndDropped) {
  test::run([](rt::Executor) -> rt::Task<void> {
    Bench bench(target::Device{"A"});
    auto [gate_tx, gate_rx] = rt::make_oneshot();
    bench.script->gate = gate_rx;
    co_await bench.start(20ms);
    EXPECT_TRUE(co_await test::eventually(bench.state, [](State& s) { return s.trainer_connecting; }));

    // Named first: g++ 12 corrupts a string-holding temporary that is
    // converted inside a co_await expression.
    TrainerTarget second = target::Device{"B"};
    co_await set_target(bench.state, std::move(second));
    gate_tx.fire();
    EXPECT_TRUE(co_await test::eventually(bench.state, [](State& s) { return running_trainer(s) == "B"; }));

    auto& outdated = bench.script->made.front();
    EXPECT_EQ(outdated.take_commands(), std::vector<Command>{trainer::Disconnect{}});
    EXPECT_TRUE(outdated.commands.closed());  // its handle was dropped
    const auto& calls = bench.script->calls;
    EXPECT_TRUE(calls.size() == 2 && calls[1].target == "B");
    EXPECT_TRUE(bench.script->made.back().take_commands().empty());
  });
}

TEST(Supervisor, TrainerThatEndedIsReconnectedWithTheRecordedSettings) {
  test::run([](rt::Executor) -> rt::Task<void> {
    Bench bench(target::Device{"KICKR"});
    co_await bench.start(20ms);
    EXPECT_TRUE(co_await test::eventually(bench.state, [](State& s) { return s.trainer_alive(); }));

    const trainer::Command erg_150 = trainer::SetMode{trainer::Erg{150}};
    const trainer::Command weight_70 = trainer::SetWeight{70.0f};
    co_await send_to_trainer(bench.state, erg_150);
    co_await send_to_trainer(bench.state, weight_70);
    {
      auto locked = co_await bench.state->lock();
      locked->erg_applied = 160;  // as power matching would have left it
    }
    bench.script->made.front().end();  // the link went

    EXPECT_TRUE(co_await test::eventually(bench.state, [&](State& s) {
      return bench.script->calls.size() == 2 && s.trainer_alive();
    }));
    const auto& again = bench.script->calls[1];
    EXPECT_EQ(again.mode, trainer::Mode{trainer::Erg{150}});
    EXPECT_EQ(again.weight_kg, 70.0f);
    auto locked = co_await bench.state->lock();
    EXPECT_EQ(locked->erg_applied, std::nullopt);  // the new trainer gets its correction afresh
  });
}

// A trainer whose link went is connected again at once, not a period later.
TEST(Supervisor, TrainerTaskThatEndsCutsThePauseShort) {
  test::run([](rt::Executor) -> rt::Task<void> {
    Bench bench(target::Device{"KICKR"});
    co_await bench.start(1h);
    EXPECT_TRUE(co_await test::eventually(bench.state, [](State& s) { return s.trainer_alive(); }));
    bench.script->made.front().end();
    EXPECT_TRUE(co_await test::eventually(bench.state, [&](State& s) {
      return bench.script->calls.size() == 2 && s.trainer_alive();
    }));
  });
}

TEST(Supervisor, NoTargetMeansNoAttemptButTheSensorStepRunsEveryCycle) {
  test::run([](rt::Executor) -> rt::Task<void> {
    Bench bench(target::None{});
    auto [ended, handle] = test::fake_trainer();
    ended.end();
    {
      auto locked = co_await bench.state->lock();
      locked->trainer_handle.emplace(std::move(handle));
      locked->sources.power = "PM";
    }
    // No hold-back: every cycle's sensor step makes one attempt, so the
    // attempts count the cycles.
    co_await bench.start(5ms, rt::Clock::duration::zero());
    EXPECT_TRUE(co_await test::eventually([&] { return bench.script->sensor_calls >= 3; }));
    EXPECT_TRUE(bench.script->calls.empty());
    auto locked = co_await bench.state->lock();
    EXPECT_TRUE(locked->trainer_handle.has_value());  // a finished handle stays while nothing is wanted
  });
}

}  // namespace
}  // namespace spokewire
