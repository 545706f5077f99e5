#pragma once
// Small text helpers shared by the log lines, the source rules and the protocols.

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace rt {

// Decimal bytes in square brackets, the way log lines show a value: [5, 200, 0].
inline std::string byte_list(std::span<const std::uint8_t> bytes) {
  std::string text = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(bytes[i]);
  }
  return text + "]";
}

// Only A-Z change: protocol words, header names and error texts, never a
// rider's names (the trainer's lookup has its own Unicode casing).
constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string ascii_lowercase(std::string_view text) {
  std::string lowered(text);
  for (auto& c : lowered) c = ascii_lower(c);
  return lowered;
}

inline bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, {}, ascii_lower, ascii_lower);
}

}  // namespace rt
