#pragma once
// UTF-8 as every reader of outside text here takes it: the strict rule, with
// no overlong forms, no surrogates and nothing past U+10FFFF. Standard
// library only, so the game's message reader can use it in the fuzz build.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace rt::utf8 {

// One step through a text: a code point and its length in bytes or, where
// the text is not UTF-8, nothing and the length of the longest beginning of
// a valid sequence (at least one byte), which a reader takes as one unit.
struct Step {
  std::optional<char32_t> code_point;
  std::size_t length;
};

// The step at the start of `text`, which is not empty.
constexpr Step decode(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {std::nullopt, 1};
  }
  char32_t code_point = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if (k >= text.size()) return {std::nullopt, k};
    const auto byte = static_cast<unsigned char>(text[k]);
    if (byte < (k == 1 ? low : 0x80) || byte > (k == 1 ? high : 0xBF)) return {std::nullopt, k};
    code_point = (code_point << 6) | (byte & 0x3F);
  }
  return {code_point, length};
}

constexpr bool valid(std::string_view text) {
  while (!text.empty()) {
    const auto step = decode(text);
    if (!step.code_point) return false;
    text.remove_prefix(step.length);
  }
  return true;
}

// Appends a code point (at most U+10FFFF, no surrogate).
inline void append(std::string& out, char32_t code_point) {
  const auto put = [&](char32_t byte) { out += static_cast<char>(byte); };
  if (code_point < 0x80) {
    put(code_point);
  } else if (code_point < 0x800) {
    put(0xC0 | (code_point >> 6));
    put(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    put(0xE0 | (code_point >> 12));
    put(0x80 | ((code_point >> 6) & 0x3F));
    put(0x80 | (code_point & 0x3F));
  } else {
    put(0xF0 | (code_point >> 18));
    put(0x80 | ((code_point >> 12) & 0x3F));
    put(0x80 | ((code_point >> 6) & 0x3F));
    put(0x80 | (code_point & 0x3F));
  }
}

}  // namespace rt::utf8
