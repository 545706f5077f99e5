#include "spokewire/bridge/sensor_manager.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/eventually.hpp"
#include "support/fake_devices.hpp"
#include "support/log_capture.hpp"
#include "spokewire/protocol/outbound.hpp"
#include "support/async.hpp"

namespace spokewire {
namespace {

using namespace std::chrono_literals;
using trainer::sensor::SensorHandle;
using trainer::sensor::SensorReading;

// Stands in for the Bluetooth lookup and connection of a sensor: records each
// attempt, can hold it until a gate fires, and fails or hands out a fake.
struct SensorScript {
  std::vector<std::string> calls;
  std::optional<rt::OneshotReceiver> gate;
  std::optional<rt::Error> failure;
  std::deque<test::FakeSensor> made;  // stable references while it grows
};

rt::Task<rt::Result<SensorHandle>> scripted_connect(std::shared_ptr<SensorScript> script, std::string id) {
  script->calls.push_back(id);
  if (script->gate) co_await script->gate->wait();
  if (script->failure) co_return *script->failure;
  auto [fake, handle] = test::fake_sensor(
      SensorReading{.name = id, .cadence = 90.0f, .power = 200, .heart_rate = std::nullopt, .connected = true});
  script->made.push_back(std::move(fake));
  co_return std::move(handle);
}

SensorConnector connector(std::shared_ptr<SensorScript> script) {
  return [script](std::string id) { return scripted_connect(script, std::move(id)); };
}

bool settled(const State& state) { return state.sensors_pending.empty(); }

// One shared state, a broadcast with one listener and a scripted connector.
struct Bench {
  SharedState state = make_shared_state(target::None{});
  GameBroadcast out = rt::make_broadcast<std::string>(broadcast_capacity);
  GameBroadcastReceiver from_bridge = out.subscribe();
  std::shared_ptr<SensorScript> script = std::make_shared<SensorScript>();

  rt::Task<void> step(rt::Clock::duration hold_back = 1h) {
    co_await connect_sensors(state, out, connector(script), hold_back);
  }

  // Callers pass a named Sources: g++ 12 corrupts a string-holding temporary
  // that lives in a co_await expression.
  rt::Task<void> choose(Sources sources) {
    auto locked = co_await state->lock();
    locked->sources = std::move(sources);
  }

  // The texts broadcast so far.
  std::vector<std::string> broadcasts() {
    std::vector<std::string> texts;
    while (auto event = from_bridge.try_receive()) {
      if (auto* text = std::get_if<std::shared_ptr<const std::string>>(&*event)) texts.push_back(**text);
    }
    return texts;
  }
};

TEST(ConnectSensors, SimulatedSensorsRunWithinOneStep) {
  test::run([](rt::Executor) -> rt::Task<void> {
    Bench bench;
    const Sources sim_heart_rate{"trainer", "auto", "sim"};
    co_await bench.choose(sim_heart_rate);
    co_await bench.step();
    EXPECT_TRUE(co_await test::eventually(bench.state, [](State& s) {
      const auto reading = s.reading("sim");
      return settled(s) && reading && reading->heart_rate.has_value();
    }));
    EXPECT_TRUE(bench.script->calls.empty());  // never looked up over Bluetooth
  });
}

TEST(ConnectSensors, FailedIdIsReportedOnceAndHeldBack) {
  test::LogCapture log;
  test::run([](rt::Executor) -> rt::Task<void> {
    Bench bench;
    bench.script->failure = rt::Error("device 'XYZ' not found");
    const Sources missing_meter{"XYZ", "auto", "none"};
    co_await bench.choose(missing_meter);
    co_await bench.step();
    EXPECT_TRUE(co_await test::eventually(bench.state, settled));

    EXPECT_EQ(bench.broadcasts(), std::vector<std::string>{error_text("sensor XYZ: device 'XYZ' not found")});
    {
      auto locked = co_await bench.state->lock();
      EXPECT_TRUE(locked->sensor_retry_at.contains("XYZ"));
      EXPECT_FALSE(locked->sensors.contains("XYZ"));
    }

    co_await bench.step();  // held back: no new attempt
    EXPECT_EQ(bench.script->calls.size(), 1u);

    {
      auto locked = co_await bench.state->lock();
      locked->sensor_retry_at["XYZ"] = rt::Clock::now();  // the hold-back has just run out
    }
    co_await bench.step();
    EXPECT_TRUE(co_await test::eventually(bench.state, settled));
    EXPECT_EQ(bench.script->calls, (std::vector<std::string>{"XYZ", "XYZ"}));
    EXPECT_EQ(bench.broadcasts().size(), 1u);
  });
  EXPECT_EQ(log.count(rt::log::Level::warn, "sensor XYZ: device 'XYZ' not found"), 2u);
}

TEST(ConnectSensors, SuccessClearsTheHoldBack) {
  test::run([](rt::Executor) -> rt::Task<void> {
    Bench bench;
    const Sources meter{"PM", "auto", "none"};
    co_await bench.choose(meter);
    {
      auto locked = co_await bench.state->lock();
      locked->sensor_retry_at["PM"] = rt::Clock::now() - 1s;
    }
    co_await bench.step();
    EXPECT_TRUE(co_await test::eventually(bench.state, [](State& s) { return s.sensors.contains("PM"); }));
    auto locked = co_await bench.state->lock();
    EXPECT_TRUE(locked->sensor_retry_at.empty());
  });
}

TEST(ConnectSensors, OnlyOneAttemptPerIdWhileItIsPending) {
  test::run([](rt::Executor) -> rt::Task<void> {
    Bench bench;
    auto [gate_tx, gate_rx] = rt::make_oneshot();
    bench.script->gate = gate_rx;
    const Sources one_id_twice{"PM", "PM", "none"};
    co_await bench.choose(one_id_twice);
    co_await bench.step();
    co_await bench.step();
    EXPECT_TRUE(co_await test::eventually([&] { return bench.script->calls.size() == 1; }));
    {
      auto locked = co_await bench.state->lock();
      EXPECT_EQ(locked->sensors_pending, std::set<std::string>{"PM"});
    }
    gate_tx.fire();
    EXPECT_TRUE(co_await test::eventually(bench.state, [](State& s) { return s.sensors.contains("PM"); }));
    co_await bench.step();  // running: nothing to start
    EXPECT_EQ(bench.script->calls.size(), 1u);
  });
}

TEST(ConnectSensors, SensorDroppedFromTheSourcesDuringItsAttemptIsStopped) {
  test::run([](rt::Executor) -> rt::Task<void> {
    Bench bench;
    auto [gate_tx, gate_rx] = rt::make_oneshot();
    bench.script->gate = gate_rx;
    const Sources meter{"PM", "auto", "none"};
    co_await bench.choose(meter);
    co_await bench.step();
    EXPECT_TRUE(co_await test::eventually([&] { return bench.script->calls.size() == 1; }));
    const Sources defaults;
    co_await bench.choose(defaults);
    gate_tx.fire();
    EXPECT_TRUE(co_await test::eventually(bench.state, settled));
    EXPECT_TRUE(co_await test::eventually([&] { return bench.script->made.size() == 1; }));
    EXPECT_TRUE(bench.script->made.front().told_to_stop());
    auto locked = co_await bench.state->lock();
    EXPECT_TRUE(locked->sensors.empty());
  });
}

TEST(ConnectSensors, UnwantedOrEndedSensorsAreDroppedAndEndedOnesRetriedAtOnce) {
  test::run([](rt::Executor) -> rt::Task<void> {
    Bench bench;
    const Sources meter_and_strap{"PM", "auto", "HRM"};
    co_await bench.choose(meter_and_strap);
    co_await bench.step();
    EXPECT_TRUE(co_await test::eventually(bench.state, [](State& s) { return s.sensors.size() == 2; }));
    auto& first_pm = bench.script->calls[0] == "PM" ? bench.script->made[0] : bench.script->made[1];
    auto& first_hrm = bench.script->calls[0] == "PM" ? bench.script->made[1] : bench.script->made[0];

    first_pm.end();  // the meter's link went
    const Sources meter_only{"PM", "auto", "none"};  // the strap is no longer wanted
    co_await bench.choose(meter_only);
    co_await bench.step();
    EXPECT_TRUE(first_pm.told_to_stop());
    EXPECT_TRUE(first_hrm.told_to_stop());
    EXPECT_TRUE(co_await test::eventually(bench.state, [](State& s) {
      return settled(s) && s.sensors.size() == 1 && !s.sensors.at("PM").is_finished();
    }));
    EXPECT_EQ(bench.script->calls.size(), 3u);  // a lost sensor is not held back
  });
}

}  // namespace
}  // namespace spokewire
