#pragma once
// The latest state of a trainer, published by its task.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "trainer/model/control_protocol.hpp"

namespace trainer {

// The default value is the "disconnected" telemetry every trainer task
// publishes as its last act.
struct Telemetry {
  bool connected = false;
  std::string device;
  ControlProtocol control = ControlProtocol::None;
  std::int16_t power = 0;
  float cadence = 0.0f;
  std::optional<float> speed_kmh;
  // When the trainer last sent data (the link's start before its first), so
  // the bridge can tell a silent trainer from a rider who stopped. Unset where
  // the trainer does not tell: it then counts as sending.
  std::optional<std::chrono::steady_clock::time_point> data_at{};

  friend bool operator==(const Telemetry&, const Telemetry&) = default;
};

}  // namespace trainer
