#pragma once
// The notification values a virtual device sends, in the little-endian
// layouts of the Bluetooth SIG measurement characteristics.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "central/virtual/models/pedalling.hpp"
#include "central/virtual/world_description.hpp"

namespace central::virt {

using Bytes = std::vector<std::uint8_t>;

// Indoor Bike Data with instantaneous speed, cadence and power.
Bytes indoor_bike_data(double speed_kmh, double cadence_rpm, std::int16_t power_w);

// Cycling Power Measurement, with crank revolution data when given.
Bytes cycling_power(std::int16_t power_w, std::optional<CrankCount> crank);

// CSC Measurement with wheel and crank revolution data.
Bytes csc_measurement(WheelCount wheel, CrankCount crank);

// Heart Rate Measurement in the 8-bit format.
Bytes heart_rate(std::uint8_t bpm);

// The crank pair a device described so reports `elapsed` into the world, if
// it reports one at all.
std::optional<CrankCount> crank_of(const DeviceDescription& description, std::chrono::nanoseconds elapsed);

}  // namespace central::virt
