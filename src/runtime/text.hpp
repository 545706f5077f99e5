#pragma once
// Small text helpers shared by the log lines and the source rules.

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

inline bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace rt
