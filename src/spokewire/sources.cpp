#include "spokewire/sources.hpp"

namespace spokewire {
namespace {

// Quoted and escaped the way a debug formatter writes a string.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string debug_text(const Sources& s) {
  return "Sources { power: " + quoted(s.power) + ", cadence: " + quoted(s.cadence) +
         ", heart_rate: " + quoted(s.heart_rate) + " }";
}

}  // namespace spokewire
