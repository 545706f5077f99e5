/*
 * Pairs a test-side fake with a real handle for a trainer or a sensor task. Each factory makes the
 * channels, gives the receiving ends to the handle and the sending ends to the fake, and hands
 * both the same bool flag, the handle through rt::TaskHandle. A test then reads the commands,
 * writes readings into the watches, and calls end() to set that flag.
 */
#pragma once
// Trainer and sensor tasks that a test plays itself: it sees every command,
// sets the readings, and decides when a task has ended.

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "runtime/oneshot.hpp"
#include "runtime/queue.hpp"
#include "runtime/task.hpp"
#include "runtime/watch.hpp"
#include "trainer/model/trainer_handle.hpp"
#include "trainer/sensor/sensor_handle.hpp"

namespace test {

struct FakeTrainer {
  rt::QueueReceiver<trainer::Command> commands;
  rt::WatchSender<trainer::Telemetry> telemetry;
  rt::WatchSender<trainer::ControlStatus> control;
  std::shared_ptr<bool> finished;

  // As a task ends: its control watch loses its writer.
  void end() {
    *finished = true;
    // Replacing the sender drops the old one, so the handle's control receiver sees its writer
    // gone; the receiver of the new watch is discarded at once.
    control = rt::make_watch(trainer::ControlStatus{}).first;
  }

  // Every command queued so far, oldest first.
  std::vector<trainer::Command> take_commands() {
    std::vector<trainer::Command> taken;
    while (auto command = commands.try_receive()) taken.push_back(std::move(*command));
    return taken;
  }
};

inline std::pair<FakeTrainer, trainer::TrainerHandle> fake_trainer(trainer::Telemetry telemetry = {}) {
  // Bounded by trainer::command_queue_capacity, so sends through the handle meet that same limit.
  auto [command_tx, command_rx] = rt::make_queue<trainer::Command>(trainer::command_queue_capacity);
  auto [telemetry_tx, telemetry_rx] = rt::make_watch<trainer::Telemetry>(std::move(telemetry));
  auto [control_tx, control_rx] = rt::make_watch(trainer::ControlStatus{});
  auto finished = std::make_shared<bool>(false);
  trainer::TrainerHandle handle(std::move(command_tx), std::move(telemetry_rx), std::move(control_rx),
                                rt::TaskHandle(finished));
  return {FakeTrainer{std::move(command_rx), std::move(telemetry_tx), std::move(control_tx), finished},
          std::move(handle)};
}

struct FakeSensor {
  rt::OneshotReceiver stop;
  rt::WatchSender<trainer::sensor::SensorReading> reading;
  std::shared_ptr<bool> finished;

  void end() { *finished = true; }
  // Looks at the oneshot without waiting; it turns ready once the handle's stop sender fires.
  bool told_to_stop() const { return stop.ready(); }
};

inline std::pair<FakeSensor, trainer::sensor::SensorHandle> fake_sensor(trainer::sensor::SensorReading reading) {
  auto [stop_tx, stop_rx] = rt::make_oneshot();
  auto [reading_tx, reading_rx] = rt::make_watch<trainer::sensor::SensorReading>(std::move(reading));
  auto finished = std::make_shared<bool>(false);
  trainer::sensor::SensorHandle handle(std::move(stop_tx), std::move(reading_rx), rt::TaskHandle(finished));
  return {FakeSensor{std::move(stop_rx), std::move(reading_tx), finished}, std::move(handle)};
}

}  // namespace test
