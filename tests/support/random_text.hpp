#pragma once
// Short random texts for cross-checking text writers: mostly plain ASCII,
// with quotes, backslashes, control characters, whole UTF-8 characters of
// every length and the pieces of broken ones mixed in.

#include <array>
#include <cstddef>
#include <random>
#include <string>
#include <string_view>

namespace test {

inline std::string random_text(std::mt19937& random, std::size_t longest = 24) {
  static constexpr std::array<std::string_view, 16> pieces = {
      "a", "Z", " ", "7", "\"", "\\", "\x7F", "\xC3\xA9", "\xE2\x9C\x93", "\xF0\x9F\x9A\xB2",
      "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE0\x80", "\xC0\xAF", "\xF0\x9F\x9A", "\xE2\x9C"};
  std::uniform_int_distribution<std::size_t> length(0, longest);
  std::uniform_int_distribution<int> kind(0, 9);
  std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> control(0, 0x1F);
  std::string text;
  for (std::size_t n = length(random); text.size() < n;) {
    switch (kind(random)) {
      case 0: text += static_cast<char>(byte(random)); break;
      case 1: text += static_cast<char>(control(random)); break;
      case 2:
      case 3: text += pieces[piece(random)]; break;
      default: text += static_cast<char>('a' + byte(random) % 26); break;
    }
  }
  return text;
}

}  // namespace test
