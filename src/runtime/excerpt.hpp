#pragma once
// A long text from outside cut to what a reply or a log line may quote.
// Header only: the game's pure message library uses it too.

#include <cstddef>
#include <string>
#include <string_view>

#include "runtime/limits.hpp"

namespace rt {

// The text's first `chars` characters (UTF-8 sequences; a stray byte counts
// as one), or the whole text when it is no longer.
inline std::string_view leading_chars(std::string_view text, std::size_t chars = limits::quoted_chars) {
  const auto continues_sequence = [](char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; };
  std::size_t at = 0;
  for (std::size_t counted = 0; at < text.size() && counted < chars; ++counted) {
    ++at;
    // At most three continuation bytes belong to one character.
    for (int k = 0; k < 3 && at < text.size() && continues_sequence(text[at]); ++k) ++at;
  }
  return text.substr(0, at);
}

// What follows a cut text: "… (N bytes)", N being the whole text's length;
// empty when nothing was cut.
inline std::string cut_mark(std::string_view whole, std::string_view kept) {
  if (kept.size() == whole.size()) return {};
  return "\xE2\x80\xA6 (" + std::to_string(whole.size()) + " bytes)";
}

// The text itself when short, else its leading characters and the cut mark.
inline std::string excerpt(std::string_view text, std::size_t chars = limits::quoted_chars) {
  const auto kept = leading_chars(text, chars);
  return std::string(kept) + cut_mark(text, kept);
}

}  // namespace rt
