#pragma once
// Requests for the Wahoo trainer control characteristic, used when a trainer
// has no FTMS control point.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace trainer::codec::wahoo {

// The trainer ignores every other request until it has been unlocked.
std::vector<std::uint8_t> unlock();
std::vector<std::uint8_t> set_erg_mode(std::uint16_t watts);
// Arms simulation mode; grade requests only take effect once it is armed.
std::vector<std::uint8_t> set_sim_mode(float weight_kg, float crr, float wind_resistance);
// -100 % .. +100 %; steeper grades saturate.
std::vector<std::uint8_t> set_sim_grade(float grade_pct);

// The trainer's answer to a request: a result code (1 is success), then the
// request's opcode.
struct Response {
  std::uint8_t result = 0;
  std::uint8_t request = 0;
  friend bool operator==(const Response&, const Response&) = default;
};

// Nothing for fewer than 2 bytes; bytes after the opcode are ignored.
std::optional<Response> interpret_response(std::span<const std::uint8_t> bytes);

}  // namespace trainer::codec::wahoo
