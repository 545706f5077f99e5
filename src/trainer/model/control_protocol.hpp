#pragma once
// How a connected trainer is controlled.

#include <cstdint>
#include <string_view>

namespace trainer {

enum class ControlProtocol : std::uint8_t {
  None = 0,   // no control characteristic: the trainer only reports data
  Ftms = 1,   // Fitness Machine Service control point
  Wahoo = 2,  // Wahoo trainer control characteristic
  Sim = 3,    // the simulated trainer
};

// Debug form, used in log lines: the variant name.
constexpr std::string_view debug_text(ControlProtocol p) {
  switch (p) {
    case ControlProtocol::Ftms: return "Ftms";
    case ControlProtocol::Wahoo: return "Wahoo";
    case ControlProtocol::Sim: return "Sim";
    case ControlProtocol::None: break;
  }
  return "None";
}

// JSON form, sent to the game: the lower-case name.
constexpr std::string_view json_name(ControlProtocol p) {
  switch (p) {
    case ControlProtocol::Ftms: return "ftms";
    case ControlProtocol::Wahoo: return "wahoo";
    case ControlProtocol::Sim: return "sim";
    case ControlProtocol::None: break;
  }
  return "none";
}

}  // namespace trainer
