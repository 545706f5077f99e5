#pragma once
// The task of one connected Bluetooth trainer: sets the trainer up for its
// control protocol, turns commands into control requests and notifications
// into telemetry, and watches the link until the trainer or the owner ends it.
// Its last act is always to publish the default (disconnected) telemetry.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "central/central.hpp"
#include "runtime/asio.hpp"
#include "runtime/queue.hpp"
#include "runtime/result.hpp"
#include "runtime/watch.hpp"
#include "trainer/ble/trainer_characteristics.hpp"
#include "trainer/model/command.hpp"
#include "trainer/model/control_protocol.hpp"
#include "trainer/model/mode.hpp"
#include "trainer/model/telemetry.hpp"
#include "trainer/codec/cadence.hpp"

namespace trainer::ble {

struct DriverTiming {
  // How often the link is checked; every check also republishes telemetry.
  rt::Clock::duration connection_check = std::chrono::seconds(2);
  // The clock crank cadence ages by; tests move it forward.
  std::function<rt::Clock::time_point()> now = &rt::Clock::now;
};

class Driver {
 public:
  Driver(central::PeripheralPtr peripheral, TrainerCharacteristics characteristics, rt::WatchSender<Telemetry> telemetry_tx,
         ControlProtocol control, Mode mode, float weight_kg, DriverTiming timing = {});

  // The task body: set-up, the main loop, then the ending.
  static rt::Task<void> run(Driver self, rt::QueueReceiver<Command> commands);

 private:
  // Set-up failures are logged; the task carries on regardless.
  rt::Task<void> init();
  rt::Task<rt::Status> set_up();

  rt::Task<void> serve(central::NotificationStream& notifications, rt::QueueReceiver<Command>& commands);
  // False when the command ends the task.
  rt::Task<bool> on_command(Command command);
  // False when the link is gone.
  rt::Task<bool> check_connection();
  rt::Task<void> finish();

  rt::Task<rt::Status> apply(Command command);
  rt::Task<rt::Status> apply_ftms(Command command);
  rt::Task<rt::Status> apply_wahoo(Command command);
  rt::Task<rt::Status> arm_wahoo_sim();
  rt::Task<rt::Status> write(std::optional<central::Uuid> characteristic, std::vector<std::uint8_t> bytes);

  void on_notification(const central::Notification& notification);
  void on_indoor_bike_data(const std::vector<std::uint8_t>& value);
  void on_cycling_power(const std::vector<std::uint8_t>& value);

  central::PeripheralPtr peripheral_;
  TrainerCharacteristics characteristics_;
  rt::WatchSender<Telemetry> telemetry_tx_;
  ControlProtocol control_;
  Mode mode_;
  float weight_kg_;
  bool sim_armed_ = false;
  codec::cadence::CadenceCalc crank_cadence_;
  DriverTiming timing_;
};

}  // namespace trainer::ble
