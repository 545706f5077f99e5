#pragma once
// The resistance mode requested from a trainer.

#include <cstdint>
#include <string>
#include <variant>

#include "trainer/model/debug_text.hpp"

namespace trainer {

struct Erg {
  std::uint16_t watts = 0;
  friend bool operator==(const Erg&, const Erg&) = default;
};

struct Sim {
  float grade_pct = 0.0f;
  friend bool operator==(const Sim&, const Sim&) = default;
};

// Erg: hold this power regardless of cadence. Sim: simulate this road grade.
using Mode = std::variant<Erg, Sim>;

inline std::string debug_text(const Mode& mode) {
  if (const auto* erg = std::get_if<Erg>(&mode)) {
    return "Erg { watts: " + std::to_string(erg->watts) + " }";
  }
  return "Sim { grade_pct: " + float_text(std::get<Sim>(mode).grade_pct) + " }";
}

}  // namespace trainer
