#pragma once
// Keeps the running sensor connections in line with the sources the game has
// chosen. Each attempt runs in its own short-lived task so that slow Bluetooth
// work never holds the State lock; a failed id is held back before it is tried
// again.

#include <chrono>
#include <cstdint>
#include <string>

#include "runtime/asio.hpp"
#include "runtime/watch.hpp"
#include "spokewire/bridge/connectors.hpp"
#include "spokewire/bridge/game_broadcast.hpp"
#include "spokewire/bridge/state.hpp"

namespace spokewire {

// The id served by the simulated sensors instead of a Bluetooth device.
inline constexpr std::string_view simulated_sensor_id = "sim";

inline constexpr std::chrono::seconds sensor_hold_back{10};

// Drops connections that are no longer wanted or have ended, and starts an
// attempt for every wanted id that is neither running, pending nor held back.
// Returns once those attempts have been started.
rt::Task<void> connect_sensors(SharedState state, GameBroadcast out, SensorConnector connect,
                               rt::Clock::duration hold_back = sensor_hold_back);

// One attempt for one id; records its outcome in State. Detached by
// connect_sensors.
rt::Task<void> sensor_connect_task(std::string id, rt::WatchReceiver<std::uint16_t> sim_power, SharedState state,
                                   GameBroadcast out, SensorConnector connect,
                                   rt::Clock::duration hold_back = sensor_hold_back);

}  // namespace spokewire
