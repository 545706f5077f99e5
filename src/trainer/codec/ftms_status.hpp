#pragma once
// Fitness Machine Status (0x2ADA): what the trainer notifies when its state
// or its target changes, whoever changed it.

#include <cstdint>
#include <optional>
#include <span>
#include <variant>

namespace trainer::codec::ftms {

// The trainer restarted: it forgot its controller, its start and its target.
struct StatusReset {
  friend bool operator==(const StatusReset&, const StatusReset&) = default;
};
// The trainer no longer counts this client as its controller.
struct StatusControlLost {
  friend bool operator==(const StatusControlLost&, const StatusControlLost&) = default;
};
struct StatusTargetPower {
  std::int16_t watts = 0;
  friend bool operator==(const StatusTargetPower&, const StatusTargetPower&) = default;
};
struct StatusTargetInclination {
  float percent = 0.0f;
  friend bool operator==(const StatusTargetInclination&, const StatusTargetInclination&) = default;
};
struct StatusTargetResistance {
  float level = 0.0f;  // unitless
  friend bool operator==(const StatusTargetResistance&, const StatusTargetResistance&) = default;
};
// The same fields and units as set_indoor_bike_simulation takes.
struct StatusSimulation {
  float wind_mps = 0.0f;
  float grade_pct = 0.0f;
  float crr = 0.0f;
  float cw = 0.0f;
  friend bool operator==(const StatusSimulation&, const StatusSimulation&) = default;
};
// Any other status: started, stopped, spin down and the like.
struct StatusOther {
  std::uint8_t opcode = 0;
  friend bool operator==(const StatusOther&, const StatusOther&) = default;
};

using MachineStatus = std::variant<StatusReset, StatusControlLost, StatusTargetPower, StatusTargetInclination,
                                   StatusTargetResistance, StatusSimulation, StatusOther>;

// Nothing for an empty value or when a known status's parameter runs past
// the end; bytes after the parameters are ignored.
std::optional<MachineStatus> parse_machine_status(std::span<const std::uint8_t> bytes);

}  // namespace trainer::codec::ftms
