#pragma once
// One crank data sample as Cycling Power and CSC sensors report it.

#include <cstdint>

namespace trainer::codec {

// Both counters wrap around at 65536.
struct CrankPair {
  std::uint16_t revolutions = 0;  // cumulative crank revolutions
  std::uint16_t event_time = 0;   // last crank event, in 1/1024 s

  friend bool operator==(const CrankPair&, const CrankPair&) = default;
};

}  // namespace trainer::codec
