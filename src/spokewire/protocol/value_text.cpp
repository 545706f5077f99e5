#include "spokewire/protocol/value_text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/excerpt.hpp"
#include "runtime/shortest_decimal.hpp"
#include "runtime/utf8.hpp"

namespace spokewire {

void append_shortest_float(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  const rt::ShortestDecimal decimal(value);
  const double magnitude = std::fabs(value);
  // Like JavaScript, an exponent only for the very small and the very large.
  if (magnitude != 0.0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
    const auto digits = decimal.digits();
    if (decimal.negative()) out += '-';
    out += digits.front();
    out += '.';
    out += digits.size() > 1 ? digits.substr(1) : std::string_view("0");
    out += decimal.exponent_text();
    return;
  }
  decimal.append_plain(out);
}

}  // namespace spokewire

namespace spokewire::reading {
namespace {
// ---------------------------------------------------------------------------
// Texts that name a value

// A float in plain decimal, never with an exponent, in the shortest digits
// that read back as the same value, always with a decimal point: 150.0, 0.1,
// and 1e300 as a 1 with 300 zeros and ".0".
std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string out;
  rt::ShortestDecimal(value).append_plain(out);
  return out;
}

// Characters a quoted text shows as \u{..}: controls, separators, invisible
// format characters, private-use and non-characters, and the commonest
// combining marks. The complete rule ("not printable") needs Unicode's
// category tables; this covers what a game or a fuzzer is likely to send.
bool shown_as_escape(char32_t c) {
  constexpr std::array<std::pair<char32_t, char32_t>, 27> ranges = {{
      {0x0000, 0x001F}, {0x007F, 0x00A0}, {0x00AD, 0x00AD}, {0x0300, 0x036F},
      {0x0600, 0x0605}, {0x061C, 0x061C}, {0x06DD, 0x06DD}, {0x070F, 0x070F},
      {0x1680, 0x1680}, {0x180E, 0x180E}, {0x2000, 0x200F}, {0x2028, 0x202F},
      {0x205F, 0x2064}, {0x2066, 0x206F}, {0x3000, 0x3000}, {0xD800, 0xDFFF},
      {0xE000, 0xF8FF}, {0xFE00, 0xFE0F}, {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB},
      {0xFFFE, 0xFFFF}, {0x1FFFE, 0x1FFFF}, {0xE0000, 0xE0FFF}, {0xF0000, 0x10FFFF},
      {0x20D0, 0x20FF}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
  }};
  return std::any_of(ranges.begin(), ranges.end(),
                     [c](const auto& r) { return c >= r.first && c <= r.second; });
}

// A text in double quotes with quotes, backslashes and invisible characters
// escaped, as the game's texts show a found string; a long one is cut.
std::string quoted(std::string_view whole) {
  const std::string_view utf8 = rt::leading_chars(whole);
  std::string out = "\"";
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t start = i;
    const auto step = rt::utf8::decode(utf8.substr(i));
    const char32_t c = step.code_point.value_or(U'\uFFFD');  // the text was checked: always there
    i += step.length;
    switch (c) {
      case U'\0': out += "\\0"; continue;
      case U'\t': out += "\\t"; continue;
      case U'\r': out += "\\r"; continue;
      case U'\n': out += "\\n"; continue;
      case U'"': out += "\\\""; continue;
      case U'\\': out += "\\\\"; continue;
      default: break;
    }
    if (!shown_as_escape(c)) {
      out.append(utf8.substr(start, i - start));
      continue;
    }
    std::array<char, 8> hex{};
    const auto written =
        std::to_chars(hex.data(), hex.data() + hex.size(), static_cast<std::uint32_t>(c), 16);
    out += "\\u{" + std::string(hex.data(), written.ptr) + "}";
  }
  return out + "\"" + rt::cut_mark(whole, utf8);
}

}  // namespace

std::string found_text(const Number& n) {
  switch (n.kind) {
    case Number::Kind::unsigned_int: return "integer `" + std::to_string(n.unsigned_value) + "`";
    case Number::Kind::negative_int: return "integer `" + std::to_string(n.negative_value) + "`";
    case Number::Kind::floating: break;
  }
  return "floating point `" + float_text(n.float_value) + "`";
}

std::string found_text(const Value& v) {
  switch (v.kind) {
    case Value::Kind::null: return "null";
    case Value::Kind::boolean: return v.boolean ? "boolean `true`" : "boolean `false`";
    case Value::Kind::number: return found_text(v.number);
    case Value::Kind::string: return "string " + quoted(v.string);
    case Value::Kind::sequence: return "sequence";
    case Value::Kind::map: break;
  }
  return "map";
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view name) {
  return "missing field `" + std::string(name) + "`";
}

std::string duplicate_field(std::string_view name) {
  return "duplicate field `" + std::string(name) + "`";
}

std::string unknown_variant(std::string_view name) {
  std::string out = "unknown variant `" + rt::excerpt(name) + "`, expected one of ";
  for (std::size_t i = 0; i < tag_names.size(); ++i) {
    out += (i == 0 ? "`" : ", `") + std::string(tag_names[i]) + "`";
  }
  return out;
}

}  // namespace spokewire::reading
