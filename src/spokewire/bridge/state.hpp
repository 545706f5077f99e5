#pragma once
// The one shared, mutable record of the bridge, reached only through its
// mutex: what the game has chosen, what is running, and the bookkeeping the
// supervisor, the sensor manager and the telemetry loop keep between cycles.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "central/trace/recorder.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/watch.hpp"
#include "spokewire/bridge/scans_running.hpp"
#include "spokewire/bridge/sources.hpp"
#include "spokewire/bridge/state_feed.hpp"
#include "spokewire/bridge/trainer_target.hpp"
#include "trainer/ble/control_history.hpp"
#include "trainer/model/command.hpp"
#include "trainer/model/trainer_handle.hpp"
#include "trainer/power_match/power_match.hpp"
#include "trainer/sensor/sensor_handle.hpp"

namespace spokewire {

struct State {
  explicit State(TrainerTarget initial_target);

  Sources sources;
  TrainerTarget target;
  std::optional<trainer::TrainerHandle> trainer_handle;
  bool trainer_connecting = false;
  trainer::Mode mode = trainer::Sim{0.0f};
  bool mode_asked = false;  // a game asked for `mode`: a trainer connected later is told what it cannot take of it
  // The wanted trainer's control, carried from one link to the next.
  std::shared_ptr<trainer::ble::ControlHistory> control_history = std::make_shared<trainer::ble::ControlHistory>();
  float weight = 85.0f;
  std::optional<std::uint16_t> erg_applied;
  std::map<std::string, trainer::sensor::SensorHandle> sensors;
  std::set<std::string> sensors_pending;
  std::map<std::string, rt::Clock::time_point> sensor_retry_at;
  rt::WatchSender<std::uint16_t> sim_power;
  std::uint16_t sim_power_set = 0;  // as the game last set it: sim_power follows the simulated trainer
  trainer::power_match::PowerMatch power_match;  // the telemetry loop's alone
  ScansRunning scans;
  StateFeed state_feed;  // what the games that watch the state last got
  StaleQuantities stale;  // the telemetry loop's: whose sources were silent at its last pass
  central::trace::RecorderPtr trace;  // null when nothing records the game link

  Src resolve(std::string_view text) const;
  Src power_src() const { return resolve(sources.power); }
  Src cadence_src() const;
  Src hr_src() const { return resolve(sources.heart_rate); }

  // The sensor's latest reading while it is connected.
  std::optional<trainer::sensor::SensorReading> reading(const std::string& id) const;
  std::set<std::string> wanted_sensors() const;
  bool trainer_alive() const;
  // What the running trainer has told of its control: the wanted and the
  // confirmed target, the control state, its ranges and features.
  std::optional<trainer::ControlStatus> trainer_control() const;

  // Puts a command into the running trainer's queue without ever waiting:
  // nothing that holds the State lock waits on a trainer. The trainer task
  // drains its queue all the time, so a full queue means a task that stopped
  // running; that trainer connection is then ended, and the supervisor's
  // next cycle connects again with the recorded mode and weight, rather than
  // one command being lost. A trainer task that has ended is ignored.
  void send_to_running_trainer(trainer::Command command);
};

using SharedState = std::shared_ptr<rt::Guarded<State>>;

SharedState make_shared_state(TrainerTarget initial_target);

// Chooses another trainer; the running one is told to disconnect, even when
// the target is unchanged, so a repeated "connect" reconnects.
rt::Task<void> set_target(SharedState state, TrainerTarget target);

// Records a mode or weight (so a trainer connected later starts with it) and
// passes the command to the running trainer.
rt::Task<void> send_to_trainer(SharedState state, trainer::Command command);

// Records the game's choice of sensor sources; the sensors it names are tried
// at once.
rt::Task<void> choose_sources(SharedState state, Sources sources);

// Publishes the rider's power to the simulated sensors and passes it to the
// running trainer.
rt::Task<void> set_sim_power(SharedState state, std::uint16_t watts);

}  // namespace spokewire
