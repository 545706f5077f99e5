#pragma once
// A trainer without hardware: it takes the same commands as a Bluetooth
// trainer and reports the requested power, with a little noise, four times a
// second.

#include <chrono>

#include "runtime/asio.hpp"
#include "trainer/model/mode.hpp"
#include "trainer/model/trainer_handle.hpp"

namespace trainer::sim {

inline constexpr rt::Clock::duration default_tick_period = std::chrono::milliseconds(250);

struct Initial {
  Mode mode;
  float weight_kg = 0.0f;
};

// Starts the simulated trainer task and returns its handle at once; never
// fails. The first telemetry is published right away, then every `tick_period`.
TrainerHandle spawn(rt::Executor ex, Initial initial, rt::Clock::duration tick_period = default_tick_period);

}  // namespace trainer::sim
