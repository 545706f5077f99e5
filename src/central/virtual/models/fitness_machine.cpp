#include "central/virtual/models/fitness_machine.hpp"

namespace central::virt {
namespace {

// Fitness machine feature bits.
constexpr std::uint32_t cadence_supported = 1u << 1;
constexpr std::uint32_t power_measurement_supported = 1u << 14;

// Target setting feature bits.
constexpr std::uint32_t inclination_target = 1u << 1;
constexpr std::uint32_t resistance_target = 1u << 2;
constexpr std::uint32_t power_target = 1u << 3;
constexpr std::uint32_t simulation_parameters = 1u << 13;

void put_bytes(Bytes& out, std::uint32_t v, int count) {
  for (int i = 0; i < count; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put_u16(Bytes& out, std::uint16_t v) { put_bytes(out, v, 2); }
void put_u32(Bytes& out, std::uint32_t v) { put_bytes(out, v, 4); }

}  // namespace

Bytes little_endian(std::int16_t value) {
  Bytes out;
  put_u16(out, static_cast<std::uint16_t>(value));
  return out;
}

Bytes fitness_machine_feature(const TargetFeatures& offered) {
  std::uint32_t targets = 0;
  if (offered.inclination) targets |= inclination_target;
  if (offered.resistance) targets |= resistance_target;
  if (offered.power) targets |= power_target;
  if (offered.simulation) targets |= simulation_parameters;
  Bytes out;
  put_u32(out, cadence_supported | power_measurement_supported);
  put_u32(out, targets);
  return out;
}

Bytes supported_range(std::int16_t min, std::int16_t max, std::uint16_t step) {
  Bytes out;
  for (auto field : {static_cast<std::uint16_t>(min), static_cast<std::uint16_t>(max), step}) put_u16(out, field);
  return out;
}

Bytes status_notification(std::uint8_t code, std::span<const std::uint8_t> parameter) {
  Bytes out;
  out.reserve(1 + parameter.size());
  out.push_back(code);
  for (const auto byte : parameter) out.push_back(byte);
  return out;
}

}  // namespace central::virt
