#pragma once
// What a running trainer has told us about its control: whether we hold it,
// what it last confirmed, and what it offers. The trainer task publishes it;
// the bridge shows it to the game and the status page.

#include <cstdint>
#include <optional>

#include "trainer/model/mode.hpp"

namespace trainer {

enum class ControlState { none, requesting, granted, refused, lost };

inline const char* control_state_name(ControlState state) {
  switch (state) {
    case ControlState::none: return "none";
    case ControlState::requesting: return "requesting";
    case ControlState::granted: return "granted";
    case ControlState::refused: return "refused";
    case ControlState::lost: return "lost";
  }
  return "none";
}

// A trainer's Supported Power Range, in watts.
struct PowerRange {
  std::int16_t min_w = 0;
  std::int16_t max_w = 0;
  std::uint16_t step_w = 1;
  friend bool operator==(const PowerRange&, const PowerRange&) = default;
};

// A trainer's Supported Inclination Range (percent) or Resistance Level
// Range (unitless).
struct LevelRange {
  float min = 0.0f;
  float max = 0.0f;
  float step = 0.0f;
  friend bool operator==(const LevelRange&, const LevelRange&) = default;
};

struct ControlStatus {
  ControlState control = ControlState::none;
  std::optional<Mode> confirmed;          // the last target the trainer answered with success
  std::optional<PowerRange> power_range;  // none: the trainer did not say
  bool offers_erg = true;
  bool offers_grade = true;
  std::optional<Mode> wanted;  // the newest mode the game asked for, as the bridge holds it
  std::optional<LevelRange> inclination_range;
  std::optional<LevelRange> resistance_range;
  bool offers_inclination = true;
  bool offers_resistance = true;
  friend bool operator==(const ControlStatus&, const ControlStatus&) = default;
};

}  // namespace trainer
