#pragma once
// The game's choice of source for power, cadence and heart rate.

#include <string>
#include <variant>

namespace spokewire {

struct Sources {
  std::string power = "trainer";
  std::string cadence = "auto";
  std::string heart_rate = "none";

  friend bool operator==(const Sources&, const Sources&) = default;
};

// Debug form for log lines: Sources { power: "trainer", cadence: "auto", heart_rate: "none" }
std::string debug_text(const Sources& sources);

// A resolved source of one quantity.
namespace src {
struct Trainer {
  friend bool operator==(const Trainer&, const Trainer&) = default;
};
struct None {
  friend bool operator==(const None&, const None&) = default;
};
struct Sensor {
  std::string id;
  friend bool operator==(const Sensor&, const Sensor&) = default;
};
}  // namespace src
using Src = std::variant<src::Trainer, src::None, src::Sensor>;

}  // namespace spokewire
