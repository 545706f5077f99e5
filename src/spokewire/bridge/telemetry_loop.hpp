#pragma once
// Four times a second: merge the trainer's telemetry and the chosen sensors'
// readings, run power matching, feed the simulated sensors, and broadcast one
// "telemetry" text to every game.

#include <chrono>

#include "runtime/asio.hpp"
#include "spokewire/bridge/game_broadcast.hpp"
#include "spokewire/protocol/outbound.hpp"
#include "spokewire/bridge/state.hpp"

namespace spokewire {

inline constexpr std::chrono::milliseconds telemetry_period{250};

rt::Task<void> telemetry_loop(SharedState state, GameBroadcast out,
                              std::chrono::milliseconds period = telemetry_period);

// One pass of the loop on the locked state, at the monotonic instant `now`:
// publishes the simulated power, sends power-match corrections to the trainer
// and gives what the "telemetry" message is to say.
rt::Task<TelemetryFrame> telemetry_pass(State& state, rt::Clock::time_point now);

}  // namespace spokewire
