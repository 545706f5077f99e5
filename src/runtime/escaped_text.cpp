#include "runtime/escaped_text.hpp"

#include <cstdint>

#include "runtime/utf8.hpp"

#include "runtime/excerpt.hpp"

namespace rt {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD

void append_hex_escape(std::string& out, std::uint32_t code) {
  constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  do {
    hex.insert(hex.begin(), digits[code % 16]);
    code /= 16;
  } while (code != 0);
  out += "\\u{" + hex + "}";
}

void append_ascii(std::string& out, char c, bool quotes_too) {
  if (!quotes_too && (c == '"' || c == '\\')) {
    out += c;
    return;
  }
  switch (c) {
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    default: break;
  }
  const auto code = static_cast<unsigned char>(c);
  if (code < 0x20 || code == 0x7F) {
    append_hex_escape(out, code);
  } else {
    out += c;
  }
}

std::string escape(std::string_view text, bool quotes_too) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      append_ascii(out, text[i], quotes_too);
      ++i;
      continue;
    }
    const auto step = utf8::decode(text.substr(i));
    const std::size_t length = step.length;
    if (!step.code_point) {
      out += replacement;  // one for the longest valid beginning
      i += length;
      continue;
    }
    // C1 controls are the two-byte sequences C2 80 to C2 9F.
    const auto second = static_cast<unsigned char>(text[i + 1]);
    if (byte == 0xC2 && second <= 0x9F) {
      append_hex_escape(out, second);
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

}  // namespace

std::string escaped(std::string_view text) { return escape(text, true); }

std::string escaped_controls(std::string_view text) { return escape(text, false); }

std::string quoted(std::string_view text) {
  const auto kept = leading_chars(text);
  return "\"" + escaped(kept) + "\"" + cut_mark(text, kept);
}

}  // namespace rt
