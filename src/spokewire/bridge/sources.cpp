#include "spokewire/bridge/sources.hpp"

#include "runtime/escaped_text.hpp"

namespace spokewire {

// Texts quoted and escaped the way a debug formatter writes a string.
std::string debug_text(const Sources& s) {
  return "Sources { power: " + rt::quoted(s.power) + ", cadence: " + rt::quoted(s.cadence) +
         ", heart_rate: " + rt::quoted(s.heart_rate) + " }";
}

}  // namespace spokewire
