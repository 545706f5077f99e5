#pragma once
// One instruction to a running trainer task.

#include <cstdint>
#include <string>
#include <variant>

#include "trainer/model/mode.hpp"

namespace trainer {

struct SetMode {
  Mode mode;
  friend bool operator==(const SetMode&, const SetMode&) = default;
};
struct SetWeight {
  float kg = 0.0f;
  friend bool operator==(const SetWeight&, const SetWeight&) = default;
};
// Power the simulated trainer reports in Sim mode; Bluetooth trainers ignore it.
struct SetSimPower {
  std::uint16_t watts = 0;
  friend bool operator==(const SetSimPower&, const SetSimPower&) = default;
};
struct Disconnect {
  friend bool operator==(const Disconnect&, const Disconnect&) = default;
};

using Command = std::variant<SetMode, SetWeight, SetSimPower, Disconnect>;

inline std::string debug_text(const Command& command) {
  struct Visitor {
    std::string operator()(const SetMode& c) const { return "SetMode(" + debug_text(c.mode) + ")"; }
    std::string operator()(const SetWeight& c) const { return "SetWeight(" + float_text(c.kg) + ")"; }
    std::string operator()(const SetSimPower& c) const {
      return "SetSimPower(" + std::to_string(c.watts) + ")";
    }
    std::string operator()(const Disconnect&) const { return "Disconnect"; }
  };
  return std::visit(Visitor{}, command);
}

}  // namespace trainer
