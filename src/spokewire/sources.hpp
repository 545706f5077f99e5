#pragma once
// The game's choice of source for power, cadence and heart rate, and the
// wanted trainer.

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

// Which trainer is wanted. Device holds an address or name fragment exactly
// as given; targets are equal when their variant and bytes are.
namespace target {
struct None {
  friend bool operator==(const None&, const None&) = default;
};
struct Sim {
  friend bool operator==(const Sim&, const Sim&) = default;
};
struct Device {
  std::string text;
  friend bool operator==(const Device&, const Device&) = default;
};
}  // namespace target
using TrainerTarget = std::variant<target::None, target::Sim, target::Device>;

}  // namespace spokewire
