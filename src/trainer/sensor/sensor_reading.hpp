#pragma once
// The latest values of one sensor. A reading that is not connected counts as
// no reading at all.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace trainer::sensor {

struct SensorReading {
  std::string name;
  std::optional<float> cadence;
  std::optional<std::int16_t> power;
  std::optional<std::uint16_t> heart_rate;
  bool connected = false;
  // When the sensor last sent a measurement (the link's start before its
  // first). Unset where the sensor does not tell: it then counts as sending.
  std::optional<std::chrono::steady_clock::time_point> data_at{};

  friend bool operator==(const SensorReading&, const SensorReading&) = default;
};

}  // namespace trainer::sensor
