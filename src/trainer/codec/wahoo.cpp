#include "trainer/codec/wahoo.hpp"

#include <algorithm>

#include "trainer/codec/round_saturate.hpp"

namespace trainer::codec::wahoo {
namespace {

constexpr std::uint8_t op_unlock = 0x20;
constexpr std::uint8_t op_set_erg_mode = 0x42;
constexpr std::uint8_t op_set_sim_mode = 0x43;
constexpr std::uint8_t op_set_sim_grade = 0x46;
// Fixed by the trainer's firmware.
constexpr std::uint8_t unlock_code[] = {0xEE, 0xFC};

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// Every field is unsigned 16-bit; the arithmetic stays in single precision.
void put_scaled(std::vector<std::uint8_t>& out, float value, float scale) {
  put_u16(out, round_saturate<std::uint16_t>(value * scale));
}

}  // namespace

std::vector<std::uint8_t> unlock() { return {op_unlock, unlock_code[0], unlock_code[1]}; }

std::vector<std::uint8_t> set_erg_mode(std::uint16_t watts) {
  std::vector<std::uint8_t> out{op_set_erg_mode};
  put_u16(out, watts);
  return out;
}

std::vector<std::uint8_t> set_sim_mode(float weight_kg, float crr, float wind_resistance) {
  std::vector<std::uint8_t> out{op_set_sim_mode};
  put_scaled(out, weight_kg, 100.0f);         // 0.01 kg
  put_scaled(out, crr, 10000.0f);             // 0.0001
  put_scaled(out, wind_resistance, 1000.0f);  // 0.001
  return out;
}

std::vector<std::uint8_t> set_sim_grade(float grade_pct) {
  // The whole unsigned range spans -100 % .. +100 %, so a level road is 32768.
  const float g = std::clamp(grade_pct / 100.0f, -1.0f, 1.0f);
  std::vector<std::uint8_t> out{op_set_sim_grade};
  put_u16(out, round_saturate<std::uint16_t>((g + 1.0f) * 65535.0f * 0.5f));
  return out;
}

std::optional<Response> interpret_response(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 2) return std::nullopt;
  return Response{bytes[0], bytes[1]};
}

}  // namespace trainer::codec::wahoo
