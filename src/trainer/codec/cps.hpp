#pragma once
// Cycling Power Measurement notifications: power and crank data.

#include <cstdint>
#include <optional>
#include <span>

#include "trainer/codec/crank_pair.hpp"

namespace trainer::codec::cps {

struct PowerMeasurement {
  std::int16_t power = 0;  // watts; negative values are passed through
  std::optional<CrankPair> crank;

  friend bool operator==(const PowerMeasurement&, const PowerMeasurement&) = default;
};

// Nothing when a field announced by the flags runs past the end.
std::optional<PowerMeasurement> parse_measurement(std::span<const std::uint8_t> bytes);

}  // namespace trainer::codec::cps
