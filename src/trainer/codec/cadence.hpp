#pragma once
// Cadence from successive crank pairs (cumulative revolutions, last event
// time), as Cycling Power and CSC sensors report them.

#include <chrono>
#include <cstdint>
#include <optional>

#include "trainer/codec/crank_pair.hpp"

namespace trainer::codec::cadence {

class CadenceCalc {
 public:
  using Clock = std::chrono::steady_clock;

  // Records a pair received at `now` and returns the cadence to publish, rpm.
  // The first call only primes the calculator.
  float update(std::uint16_t revolutions, std::uint16_t event_time, Clock::time_point now);

  // The cadence to publish at `now` without a new measurement, rpm: 0 once
  // no new crank event has been seen for 2.5 s.
  float current(Clock::time_point now) const;

 private:
  std::optional<Clock::time_point> last_event_at_;
  float rpm_ = 0.0f;
  std::optional<CrankPair> last_;
};

}  // namespace trainer::codec::cadence
