#include "runtime/escaped_text.hpp"

#include <cstdint>
#include <optional>

#include "runtime/excerpt.hpp"

namespace rt {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD

bool in(unsigned char byte, unsigned char low, unsigned char high) { return byte >= low && byte <= high; }

// The range the second byte of a sequence must fall in, which rules out
// overlong forms, surrogates and code points above U+10FFFF.
struct Lead {
  std::size_t length;
  unsigned char second_low;
  unsigned char second_high;
};

std::optional<Lead> lead_of(unsigned char byte) {
  if (in(byte, 0xC2, 0xDF)) return Lead{2, 0x80, 0xBF};
  if (byte == 0xE0) return Lead{3, 0xA0, 0xBF};
  if (byte == 0xED) return Lead{3, 0x80, 0x9F};
  if (in(byte, 0xE1, 0xEF)) return Lead{3, 0x80, 0xBF};
  if (byte == 0xF0) return Lead{4, 0x90, 0xBF};
  if (in(byte, 0xF1, 0xF3)) return Lead{4, 0x80, 0xBF};
  if (byte == 0xF4) return Lead{4, 0x80, 0x8F};
  return std::nullopt;
}

// The length of the valid sequence at `at`, or 0 with `bad` set to the
// length of its longest valid beginning (replaced as one character).
std::size_t sequence_length(std::string_view text, std::size_t at, std::size_t& bad) {
  const auto lead = lead_of(static_cast<unsigned char>(text[at]));
  bad = 1;
  if (!lead) return 0;
  for (std::size_t k = 1; k < lead->length; ++k) {
    if (at + k >= text.size()) return 0;
    const auto byte = static_cast<unsigned char>(text[at + k]);
    const bool fits = k == 1 ? in(byte, lead->second_low, lead->second_high) : in(byte, 0x80, 0xBF);
    if (!fits) return 0;
    bad = k + 1;
  }
  return lead->length;
}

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
    std::size_t bad = 1;
    const std::size_t length = sequence_length(text, i, bad);
    if (length == 0) {
      out += replacement;
      i += bad;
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
