#pragma once
// Simulated sensors: one task that plays a power meter, a cadence sensor and a
// heart-rate strap at once, following the simulated rider power.

#include <chrono>
#include <cstdint>

#include "runtime/asio.hpp"
#include "runtime/watch.hpp"
#include "trainer/sensor/sensor_handle.hpp"

namespace trainer::sim_sensor {

inline constexpr rt::Clock::duration default_tick_period = std::chrono::milliseconds(250);

// Starts the task and returns its handle at once; cannot fail. The first
// reading is published right away, then every `tick_period`.
sensor::SensorHandle spawn(rt::Executor ex, rt::WatchReceiver<std::uint16_t> power_subscription,
                           rt::Clock::duration tick_period = default_tick_period);

}  // namespace trainer::sim_sensor
