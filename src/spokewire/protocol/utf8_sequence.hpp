#pragma once
// One character of UTF-8 text, by the strict rule: no overlong forms, no
// surrogates, nothing past U+10FFFF.

#include <cstddef>
#include <string_view>

namespace spokewire {

// The bytes of the character that starts at `at` (< text.size()): a whole
// character when `valid`; otherwise its longest beginning that could still
// have become one (at least one byte), which a writer replaces as one
// character before reading on after it.
struct Utf8Sequence {
  std::size_t length;
  bool valid;
};

Utf8Sequence utf8_sequence_at(std::string_view text, std::size_t at);

}  // namespace spokewire
