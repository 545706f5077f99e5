#pragma once
// The revolution counters of a rider pedalling steadily, as a sensor reports
// them: cumulative revolutions and the time of the last whole revolution in
// 1/1024 s, both wrapping like the fields that carry them.

#include <chrono>
#include <cstdint>

namespace central::virt {

struct CrankCount {
  std::uint16_t revolutions = 0;
  std::uint16_t event_time = 0;  // 1/1024 s
};

struct WheelCount {
  std::uint32_t revolutions = 0;
  std::uint16_t event_time = 0;  // 1/1024 s
};

// The counters `elapsed` after the rider started at `cadence_rpm`.
CrankCount crank_count(double cadence_rpm, std::chrono::nanoseconds elapsed);
WheelCount wheel_count(double cadence_rpm, std::chrono::nanoseconds elapsed);

// Road speed at a cadence, in one fixed gear on a road-bike wheel.
double wheel_speed_kmh(double cadence_rpm);

}  // namespace central::virt
