#include "trainer/codec/ftms_capabilities.hpp"

#include "trainer/codec/reader.hpp"

namespace trainer::codec::ftms {
namespace {

// Target Setting Features bits.
constexpr int inclination_target_bit = 1;
constexpr int resistance_target_bit = 2;
constexpr int power_target_bit = 3;
constexpr int simulation_bit = 13;

bool has(std::uint32_t flags, int bit) { return ((flags >> bit) & 1U) != 0; }

// Every range is minimum, maximum and smallest step.
std::optional<SupportedPowerRange> raw_range(std::span<const std::uint8_t> bytes) {
  Reader reader(bytes);
  const auto min = reader.i16();
  const auto max = reader.i16();
  const auto step = reader.u16();
  if (!min || !max || !step) return std::nullopt;
  return SupportedPowerRange{*min, *max, *step};
}

// Inclination and resistance count in tenths.
std::optional<SupportedLevelRange> tenths_range(std::span<const std::uint8_t> bytes) {
  const auto raw = raw_range(bytes);
  if (!raw) return std::nullopt;
  return SupportedLevelRange{static_cast<float>(raw->min_w) / 10.0f, static_cast<float>(raw->max_w) / 10.0f,
                             static_cast<float>(raw->step_w) / 10.0f};
}

std::optional<std::uint32_t> u32(Reader& reader) {
  const auto low = reader.u16();
  const auto high = reader.u16();
  if (!low || !high) return std::nullopt;
  return static_cast<std::uint32_t>(*low) | (static_cast<std::uint32_t>(*high) << 16);
}

}  // namespace

std::optional<MachineFeatures> parse_machine_features(std::span<const std::uint8_t> bytes) {
  Reader reader(bytes);
  const auto machine = u32(reader);  // what the machine measures: not needed
  const auto targets = u32(reader);
  if (!machine || !targets) return std::nullopt;
  return MachineFeatures{.inclination = has(*targets, inclination_target_bit),
                         .resistance = has(*targets, resistance_target_bit),
                         .power = has(*targets, power_target_bit),
                         .simulation = has(*targets, simulation_bit)};
}

std::optional<SupportedPowerRange> parse_power_range(std::span<const std::uint8_t> bytes) { return raw_range(bytes); }

std::optional<SupportedLevelRange> parse_inclination_range(std::span<const std::uint8_t> bytes) {
  return tenths_range(bytes);
}

std::optional<SupportedLevelRange> parse_resistance_range(std::span<const std::uint8_t> bytes) {
  return tenths_range(bytes);
}

}  // namespace trainer::codec::ftms
