#include "trainer/codec/ftms.hpp"

#include "trainer/codec/ftms_constants.hpp"
#include "trainer/codec/reader.hpp"
#include "trainer/codec/round_saturate.hpp"

namespace trainer::codec::ftms {
namespace {

void put_i16(std::vector<std::uint8_t>& out, std::int16_t value) {
  const auto bits = static_cast<std::uint16_t>(value);
  out.push_back(static_cast<std::uint8_t>(bits & 0xFF));
  out.push_back(static_cast<std::uint8_t>(bits >> 8));
}

bool has(std::uint16_t flags, int bit) { return ((flags >> bit) & 1U) != 0; }

}  // namespace

std::vector<std::uint8_t> request_control() { return {op::request_control}; }

std::vector<std::uint8_t> start_or_resume() { return {op::start_or_resume}; }

std::vector<std::uint8_t> set_target_power(std::int16_t watts) {
  std::vector<std::uint8_t> out{op::set_target_power};
  put_i16(out, watts);
  return out;
}

std::vector<std::uint8_t> set_indoor_bike_simulation(float wind_mps, float grade_pct, float crr,
                                                     float cw) {
  std::vector<std::uint8_t> out{op::set_indoor_bike_simulation};
  put_i16(out, round_saturate<std::int16_t>(wind_mps * 1000.0f));  // 0.001 m/s
  put_i16(out, round_saturate<std::int16_t>(grade_pct * 100.0f));  // 0.01 %
  out.push_back(round_saturate<std::uint8_t>(crr * 10000.0f));     // 0.0001
  out.push_back(round_saturate<std::uint8_t>(cw * 100.0f));        // 0.01 kg/m
  return out;
}

std::optional<IndoorBikeData> parse_indoor_bike_data(std::span<const std::uint8_t> bytes) {
  Reader reader(bytes);
  const auto flags = reader.u16();
  if (!flags) return std::nullopt;

  IndoorBikeData data;
  // Bit 0 is "More Data": when set, the instantaneous speed is absent.
  if (!has(*flags, 0)) {
    const auto speed = reader.u16();  // 0.01 km/h
    if (!speed) return std::nullopt;
    data.speed_kmh = static_cast<float>(*speed) / 100.0f;
  }
  if (has(*flags, 1) && !reader.skip(2)) return std::nullopt;  // average speed
  if (has(*flags, 2)) {
    const auto cadence = reader.u16();  // 0.5 rpm
    if (!cadence) return std::nullopt;
    data.cadence = static_cast<float>(*cadence) * 0.5f;
  }
  if (has(*flags, 3) && !reader.skip(2)) return std::nullopt;  // average cadence
  if (has(*flags, 4) && !reader.skip(3)) return std::nullopt;  // total distance
  if (has(*flags, 5) && !reader.skip(2)) return std::nullopt;  // resistance level
  if (has(*flags, 6)) {
    const auto power = reader.i16();
    if (!power) return std::nullopt;
    data.power = *power;
  }
  return data;
}

ControlPointResponse interpret_response(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 3 || bytes[0] != op::response_code) return Ignored{};
  const std::uint8_t request = bytes[1];
  const std::uint8_t result = bytes[2];
  if (result == result::success) return Ok{request};
  return Rejected{request, result};
}

}  // namespace trainer::codec::ftms
