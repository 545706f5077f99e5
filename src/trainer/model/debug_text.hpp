#pragma once
// Debug texts of the trainer model, as they appear in log lines.

#include <charconv>
#include <string>

namespace trainer {

// Shortest text that reads back as the same float, always with a decimal
// point: 85.0, 2.5, 85.3.
inline std::string float_text(float value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  std::string text(buf, ec == std::errc{} ? end : buf);
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

}  // namespace trainer
