#pragma once
// The owner's handle on one running sensor task, Bluetooth or simulated.
// Stopping (or dropping the handle) sends the task its stop signal; the task
// then disconnects and ends on its own.

#include <optional>

#include "runtime/oneshot.hpp"
#include "runtime/task.hpp"
#include "runtime/watch.hpp"
#include "trainer/sensor/sensor_reading.hpp"

namespace trainer::sensor {

class SensorHandle {
 public:
  SensorHandle(rt::OneshotSender stop_signal, rt::WatchReceiver<SensorReading> readings, rt::TaskHandle task)
      : stop_signal_(std::move(stop_signal)), readings_(std::move(readings)), task_(std::move(task)) {}
  SensorHandle(SensorHandle&&) noexcept = default;
  SensorHandle& operator=(SensorHandle&&) noexcept = default;
  SensorHandle(const SensorHandle&) = delete;
  SensorHandle& operator=(const SensorHandle&) = delete;
  ~SensorHandle() = default;  // the stop signal's sender fires when dropped

  // Sends the stop signal once; later calls do nothing. Does not wait.
  void stop() {
    if (stop_signal_) {
      stop_signal_->fire();
      stop_signal_.reset();
    }
  }

  bool is_finished() const { return task_.is_finished(); }

  // A copy of the latest reading; never waits for the task.
  SensorReading reading() const { return readings_.borrow(); }

 private:
  std::optional<rt::OneshotSender> stop_signal_;
  rt::WatchReceiver<SensorReading> readings_;
  rt::TaskHandle task_;
};

}  // namespace trainer::sensor
