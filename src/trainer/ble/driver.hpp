#pragma once
// The task of one connected Bluetooth trainer: opens the trainer's
// notifications, sets it up for its control protocol, turns commands into
// control requests (one procedure at a time, the newest target winning) and
// notifications into telemetry, and watches the link until the trainer or
// the owner ends it. Its last act is always to publish the default
// (disconnected) telemetry.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "central/central.hpp"
#include "runtime/asio.hpp"
#include "runtime/queue.hpp"
#include "runtime/result.hpp"
#include "runtime/watch.hpp"
#include "trainer/ble/control_session.hpp"
#include "trainer/ble/trainer_characteristics.hpp"
#include "trainer/codec/cadence.hpp"
#include "trainer/model/command.hpp"
#include "trainer/model/control_protocol.hpp"
#include "trainer/model/control_status.hpp"
#include "trainer/model/mode.hpp"
#include "trainer/model/telemetry.hpp"

namespace trainer::ble {

struct DriverTiming {
  // How often the link is checked; every check also republishes telemetry.
  rt::Clock::duration connection_check = std::chrono::seconds(2);
  // With no Indoor Bike Data or Cycling Power for this long the trainer's
  // power reads 0 and its speed nothing (and cadence from Indoor Bike Data 0)...
  rt::Clock::duration data_stale = std::chrono::seconds(3);
  // ...and after this long the link counts as dead.
  rt::Clock::duration data_dead = std::chrono::seconds(10);
  ControlTiming control{};
  // The one clock the driver reads; tests move it forward.
  std::function<rt::Clock::time_point()> now = &rt::Clock::now;
};

// An error text for every game, such as a trainer that refuses control.
using ReportError = std::function<void(const std::string& text)>;

class Driver {
 public:
  Driver(central::PeripheralPtr peripheral, std::string display_name, TrainerCharacteristics characteristics,
         rt::WatchSender<Telemetry> telemetry_tx, rt::WatchSender<ControlStatus> control_tx,
         ControlProtocol control, Mode mode, float weight_kg, TrainerCapabilities capabilities = {},
         DriverTiming timing = {}, ReportError report_error = {}, bool mode_asked = false,
         std::shared_ptr<ControlHistory> history = {});

  // The task body: notifications opened, then set-up and commands as they
  // come, then the ending.
  static rt::Task<void> run(Driver self, rt::QueueReceiver<Command> commands);

 private:
  enum class Ending { by_owner, link_lost, silent };
  // How a write that ran beside the loop ended.
  struct WriteOutcome {
    std::uint64_t id = 0;
    rt::Status status;
  };

  rt::Task<Ending> serve(central::NotificationStream& notifications, rt::QueueReceiver<Command>& commands);
  // False when the command ends the task.
  bool on_command(const Command& command);
  void start_next_write(const rt::Executor& executor);
  static rt::Task<void> write_in_background(central::PeripheralPtr peripheral, ControlWrite write,
                                            rt::QueueSender<WriteOutcome> outcomes);
  std::optional<rt::Clock::time_point> next_deadline() const;
  // False once the trainer has been silent too long.
  bool on_time();
  // False when the link is gone.
  rt::Task<bool> check_connection();
  void publish_control();
  rt::Task<void> finish();

  void on_notification(const central::Notification& notification);
  void on_indoor_bike_data(const std::vector<std::uint8_t>& value);
  void on_cycling_power(const std::vector<std::uint8_t>& value);
  void heard_data();

  central::PeripheralPtr peripheral_;
  TrainerCharacteristics characteristics_;
  rt::WatchSender<Telemetry> telemetry_tx_;
  rt::WatchSender<ControlStatus> control_tx_;  // what the trainer has told us of its control
  DriverTiming timing_;
  ControlSession session_;
  // Taken up at the start, left for the next link at the end.
  std::shared_ptr<ControlHistory> history_;
  // Writes report here; the driver keeps a sender, so the queue never closes.
  std::pair<rt::QueueSender<WriteOutcome>, rt::QueueReceiver<WriteOutcome>> outcomes_;

  codec::cadence::CadenceCalc crank_cadence_;
  bool crank_seen_ = false;  // a crank pair came on this link: cadence comes from crank data
  rt::Clock::time_point data_at_;  // the last Indoor Bike Data or Cycling Power
  bool data_stale_ = false;        // power and speed were cleared for it
  std::optional<rt::Clock::time_point> bike_cadence_at_;  // the last Indoor Bike Data giving the cadence
};

}  // namespace trainer::ble
