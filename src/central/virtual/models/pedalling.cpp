#include "central/virtual/models/pedalling.hpp"

#include <cmath>

#include "runtime/round_half_away.hpp"

namespace central::virt {
namespace {

constexpr double gear_ratio = 50.0 / 17.0;  // wheel turns per crank turn
constexpr double wheel_circumference_m = 2.105;  // 700x25c
constexpr double ticks_per_second = 1024.0;

struct Count {
  std::uint64_t revolutions;
  std::uint64_t event_ticks;  // when the last whole revolution ended
};

Count count(double revolutions_per_minute, std::chrono::nanoseconds elapsed) {
  if (!(revolutions_per_minute > 0.0) || elapsed.count() <= 0) return {0, 0};
  const double seconds = std::chrono::duration<double>(elapsed).count();
  const auto revolutions = static_cast<std::uint64_t>(std::floor(seconds * revolutions_per_minute / 60.0));
  const double event_seconds = static_cast<double>(revolutions) * 60.0 / revolutions_per_minute;
  return {revolutions, static_cast<std::uint64_t>(rt::round_half_away(event_seconds * ticks_per_second))};
}

}  // namespace

CrankCount crank_count(double cadence_rpm, std::chrono::nanoseconds elapsed) {
  const auto c = count(cadence_rpm, elapsed);
  return {static_cast<std::uint16_t>(c.revolutions), static_cast<std::uint16_t>(c.event_ticks)};
}

WheelCount wheel_count(double cadence_rpm, std::chrono::nanoseconds elapsed) {
  const auto c = count(cadence_rpm * gear_ratio, elapsed);
  return {static_cast<std::uint32_t>(c.revolutions), static_cast<std::uint16_t>(c.event_ticks)};
}

double wheel_speed_kmh(double cadence_rpm) {
  return cadence_rpm * gear_ratio * wheel_circumference_m * 60.0 / 1000.0;
}

}  // namespace central::virt
