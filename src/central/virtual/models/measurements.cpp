#include "central/virtual/models/measurements.hpp"

#include <algorithm>

#include "runtime/round_half_away.hpp"

namespace central::virt {
namespace {

void put_u16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xff));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put_u32(Bytes& out, std::uint32_t v) {
  put_u16(out, static_cast<std::uint16_t>(v & 0xffff));
  put_u16(out, static_cast<std::uint16_t>(v >> 16));
}

std::uint16_t scaled_u16(double value, double unit) {
  return static_cast<std::uint16_t>(std::clamp(rt::round_half_away(value / unit), 0.0, 65535.0));
}

}  // namespace

Bytes indoor_bike_data(double speed_kmh, double cadence_rpm, std::int16_t power_w) {
  constexpr std::uint16_t flags = 0x0044;  // speed (bit 0 clear), cadence, power
  Bytes out;
  put_u16(out, flags);
  put_u16(out, scaled_u16(speed_kmh, 0.01));
  put_u16(out, scaled_u16(cadence_rpm, 0.5));
  put_u16(out, static_cast<std::uint16_t>(power_w));
  return out;
}

Bytes cycling_power(std::int16_t power_w, std::optional<CrankCount> crank) {
  const std::uint16_t flags = crank ? 0x0020 : 0x0000;  // crank revolution data
  Bytes out;
  put_u16(out, flags);
  put_u16(out, static_cast<std::uint16_t>(power_w));
  if (!crank) return out;
  put_u16(out, crank->revolutions);
  put_u16(out, crank->event_time);
  return out;
}

Bytes csc_measurement(WheelCount wheel, CrankCount crank) {
  constexpr std::uint8_t flags = 0x03;  // wheel and crank revolution data
  Bytes out{flags};
  put_u32(out, wheel.revolutions);
  put_u16(out, wheel.event_time);
  put_u16(out, crank.revolutions);
  put_u16(out, crank.event_time);
  return out;
}

Bytes heart_rate(std::uint8_t bpm) { return {0x00, bpm}; }

std::optional<CrankCount> crank_of(const DeviceDescription& description, std::chrono::nanoseconds elapsed) {
  if (!description.crank_data) return std::nullopt;
  return crank_count(description.cadence_rpm, elapsed);
}

}  // namespace central::virt
