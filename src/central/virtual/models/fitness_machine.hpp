#pragma once
// What a virtual FTMS trainer serves besides its measurements: the targets it
// offers, their ranges and its status notifications, in the little-endian
// layouts of the Fitness Machine Service.

#include <cstdint>
#include <span>

#include "central/virtual/models/measurements.hpp"
#include "central/virtual/world_description.hpp"

namespace central::virt {

// Fitness Machine Status codes.
namespace machine_status {
inline constexpr std::uint8_t reset = 0x01;
inline constexpr std::uint8_t started_or_resumed = 0x04;
inline constexpr std::uint8_t target_inclination_changed = 0x06;
inline constexpr std::uint8_t target_resistance_changed = 0x07;
inline constexpr std::uint8_t target_power_changed = 0x08;
inline constexpr std::uint8_t simulation_parameters_changed = 0x12;
inline constexpr std::uint8_t control_permission_lost = 0xFF;
}  // namespace machine_status

// Fitness Machine Feature: the machine reports cadence and power; the target
// setting bits follow what it offers.
Bytes fitness_machine_feature(const TargetFeatures& offered);

// A Supported Power, Inclination or Resistance Level Range: minimum, maximum
// and increment, in the unit of its target.
Bytes supported_range(std::int16_t min, std::int16_t max, std::uint16_t step);

// A Fitness Machine Status notification: its code, then the parameter.
Bytes status_notification(std::uint8_t code, std::span<const std::uint8_t> parameter = {});

// A 16-bit value as the service sends it.
Bytes little_endian(std::int16_t value);

}  // namespace central::virt
