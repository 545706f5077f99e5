#pragma once
// The two slow Bluetooth operations of the supervisor and the sensor manager,
// behind one seam so that the bookkeeping around them can be tried without a
// radio.

#include <functional>
#include <memory>
#include <string>

#include "central/central.hpp"
#include "spokewire/bridge/game_broadcast.hpp"
#include "runtime/asio.hpp"
#include "runtime/result.hpp"
#include "trainer/ble/control_history.hpp"
#include "trainer/model/mode.hpp"
#include "trainer/model/trainer_handle.hpp"
#include "trainer/sensor/sensor_handle.hpp"

namespace spokewire {

// Finds and connects the trainer named by `target` (address or name fragment);
// it starts in `mode` (which a game asked for, or the bridge's own start-up
// mode) with the rider weight `weight_kg`, taking up its control where the
// last link left it (`history`).
using TrainerConnector = std::function<rt::Task<rt::Result<trainer::TrainerHandle>>(
    std::string target, trainer::Mode mode, float weight_kg, bool mode_asked,
    std::shared_ptr<trainer::ble::ControlHistory> history)>;

// Finds and connects the sensor with this id (address or name fragment).
using SensorConnector = std::function<rt::Task<rt::Result<trainer::sensor::SensorHandle>>(std::string id)>;

struct Connectors {
  TrainerConnector trainer;
  SensorConnector sensor;
};

// Both operations through the host's Bluetooth central; a trainer that
// refuses control is reported to every game through `out`.
Connectors bluetooth_connectors(std::shared_ptr<central::Central> central, GameBroadcast out);

}  // namespace spokewire
