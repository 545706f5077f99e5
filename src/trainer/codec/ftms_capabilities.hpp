#pragma once
// What an FTMS trainer says it can do, read once at connect: Fitness Machine
// Feature (0x2ACC) and the Supported Power (0x2AD8), Inclination (0x2AD5)
// and Resistance Level (0x2AD6) Ranges.

#include <cstdint>
#include <optional>
#include <span>

namespace trainer::codec::ftms {

// The targets the trainer takes, from the Target Setting Features.
struct MachineFeatures {
  bool inclination = false;
  bool resistance = false;
  bool power = false;
  bool simulation = false;  // Indoor Bike Simulation Parameters
  friend bool operator==(const MachineFeatures&, const MachineFeatures&) = default;
};

// The same defaults as the trainer model's ranges (trainer::PowerRange,
// LevelRange), so that one never silently differs from the other.
struct SupportedPowerRange {
  std::int16_t min_w = 0;
  std::int16_t max_w = 0;
  std::uint16_t step_w = 1;
  friend bool operator==(const SupportedPowerRange&, const SupportedPowerRange&) = default;
};

// Inclination in percent, resistance level unitless.
struct SupportedLevelRange {
  float min = 0.0f;
  float max = 0.0f;
  float step = 0.0f;
  friend bool operator==(const SupportedLevelRange&, const SupportedLevelRange&) = default;
};

// Each gives nothing when the value is shorter than its fields; bytes after
// them are ignored.
std::optional<MachineFeatures> parse_machine_features(std::span<const std::uint8_t> bytes);
std::optional<SupportedPowerRange> parse_power_range(std::span<const std::uint8_t> bytes);
std::optional<SupportedLevelRange> parse_inclination_range(std::span<const std::uint8_t> bytes);
std::optional<SupportedLevelRange> parse_resistance_range(std::span<const std::uint8_t> bytes);

}  // namespace trainer::codec::ftms
