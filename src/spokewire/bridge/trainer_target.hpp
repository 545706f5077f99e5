#pragma once
// The trainer the game or the command line wants.

#include <string>
#include <variant>

namespace spokewire {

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
