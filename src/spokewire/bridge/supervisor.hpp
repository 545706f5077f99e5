#pragma once
// Brings the wanted trainer up and keeps it up; runs the sensor step first in
// every cycle.

#include <chrono>
#include <memory>

#include "central/central.hpp"
#include "runtime/asio.hpp"
#include "spokewire/bridge/connectors.hpp"
#include "spokewire/bridge/game_broadcast.hpp"
#include "spokewire/bridge/sensor_manager.hpp"
#include "spokewire/bridge/state.hpp"

namespace spokewire {

inline constexpr std::chrono::seconds supervisor_period{2};

rt::Task<void> supervisor(SharedState state, GameBroadcast out, std::shared_ptr<central::Central> central,
                          std::chrono::milliseconds period = supervisor_period);

// The same loop with its two Bluetooth operations supplied by the caller.
rt::Task<void> supervisor(SharedState state, GameBroadcast out, Connectors connectors,
                          std::chrono::milliseconds period = supervisor_period,
                          rt::Clock::duration sensor_retry_hold_back = sensor_hold_back);

}  // namespace spokewire
