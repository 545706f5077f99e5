#pragma once
// The owner's handle on one running trainer task, simulated or Bluetooth.
// Dropping it closes the command queue, which the task takes as Disconnect.

#include <string>

#include "runtime/queue.hpp"
#include "runtime/task.hpp"
#include "runtime/watch.hpp"
#include "runtime/limits.hpp"
#include "trainer/model/command.hpp"
#include "trainer/model/control_status.hpp"
#include "trainer/model/telemetry.hpp"

namespace trainer {

inline constexpr std::size_t command_queue_capacity = rt::limits::trainer_commands;

struct TrainerHandle {
  rt::QueueSender<Command> commands;
  rt::WatchReceiver<Telemetry> telemetry;
  rt::WatchReceiver<ControlStatus> control;
  rt::TaskHandle task;
  std::string id;  // the trainer's Bluetooth address, "sim" for the simulated trainer

  TrainerHandle(rt::QueueSender<Command> c, rt::WatchReceiver<Telemetry> t, rt::WatchReceiver<ControlStatus> s,
                rt::TaskHandle h)
      : commands(std::move(c)), telemetry(std::move(t)), control(std::move(s)), task(std::move(h)) {}
  // A trainer that never reports on its control (the tests' stand-ins).
  TrainerHandle(rt::QueueSender<Command> c, rt::WatchReceiver<Telemetry> t, rt::TaskHandle h)
      : TrainerHandle(std::move(c), std::move(t), rt::make_watch(ControlStatus{}).second, std::move(h)) {}
  TrainerHandle(TrainerHandle&&) noexcept = default;
  TrainerHandle& operator=(TrainerHandle&&) noexcept = default;
  TrainerHandle(const TrainerHandle&) = delete;
  TrainerHandle& operator=(const TrainerHandle&) = delete;

  bool is_finished() const { return task.is_finished(); }
};

}  // namespace trainer
