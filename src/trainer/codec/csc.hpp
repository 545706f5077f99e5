#pragma once
// CSC (Cycling Speed and Cadence) Measurement notifications, crank data only:
// the bridge takes no speed from these sensors.

#include <cstdint>
#include <optional>
#include <span>

#include "trainer/codec/crank_pair.hpp"

namespace trainer::codec::csc {

struct CscMeasurement {
  std::optional<CrankPair> crank;  // absent when the sensor sent no crank data

  friend bool operator==(const CscMeasurement&, const CscMeasurement&) = default;
};

// Nothing when a field announced by the flags runs past the end.
std::optional<CscMeasurement> parse_measurement(std::span<const std::uint8_t> bytes);

}  // namespace trainer::codec::csc
