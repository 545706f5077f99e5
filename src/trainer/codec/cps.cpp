#include "trainer/codec/cps.hpp"

#include <array>
#include <utility>

#include "trainer/codec/reader.hpp"

namespace trainer::codec::cps {
namespace {

// Optional fields before the crank data: (flag bit, size in bytes), in the
// order they appear.
constexpr std::array<std::pair<int, std::size_t>, 3> skipped_fields{{
    {0, 1},  // pedal power balance
    {2, 2},  // accumulated torque
    {4, 6},  // wheel revolutions (32-bit) and last wheel event time (16-bit)
}};
constexpr int crank_data_bit = 5;

bool has(std::uint16_t flags, int bit) { return ((flags >> bit) & 1U) != 0; }

}  // namespace

std::optional<PowerMeasurement> parse_measurement(std::span<const std::uint8_t> bytes) {
  Reader reader(bytes);
  const auto flags = reader.u16();
  const auto power = reader.i16();
  if (!flags || !power) return std::nullopt;

  for (const auto& [bit, size] : skipped_fields) {
    if (has(*flags, bit) && !reader.skip(size)) return std::nullopt;
  }
  if (!has(*flags, crank_data_bit)) return PowerMeasurement{*power, std::nullopt};

  // Fields announced by higher bits follow the crank data and are not needed.
  const auto revolutions = reader.u16();
  const auto event_time = reader.u16();
  if (!revolutions || !event_time) return std::nullopt;
  return PowerMeasurement{*power, CrankPair{*revolutions, *event_time}};
}

}  // namespace trainer::codec::cps
