// The game's message reader.
//
// Hand-written on purpose: the game's "bad message" replies quote the reader's
// descriptions word for word, with the line and column of the fault, and no
// JSON library at hand reports those texts and places (nlohmann's parser has
// its own wording and byte offsets, its SAX events carry no position). The
// descriptions keep the wording of serde_json, a well-known Rust JSON reader,
// and its way of placing faults.
//
// How it reads: like a streaming deserializer for a tagged union. Members are
// read one by one in text order; the tag is checked the moment its value has
// been read, other members are kept and filled into the variant only after the
// whole value has been read. So:
//   - syntax faults are placed where they are found;
//   - a bad tag (unknown name, not a string) is placed after its value was
//     read, e.g. {"t":"Scan"} at the closing quote of "Scan", column 11; a tag
//     value that is an array or object is refused before its bracket;
//   - a second "t" is placed after its key and any white space that follows;
//   - a missing "t" is placed at the closing bracket, which has then been read
//     ({} at column 2);
//   - faults of the members of an identified variant carry no place at all;
//   - "trailing characters" is checked last, after the members are filled.
// A place is the line (from 1) and column (bytes from the line start, so the
// column of the last byte examined) of the end of what was read.

#include "spokewire/protocol/client_msg.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

namespace spokewire {
namespace {

// Deeper nesting is refused; this also bounds the reader's recursion.
constexpr int max_nesting = 128;

namespace text {
constexpr std::string_view eof_value = "EOF while parsing a value";
constexpr std::string_view eof_list = "EOF while parsing a list";
constexpr std::string_view eof_object = "EOF while parsing an object";
constexpr std::string_view eof_string = "EOF while parsing a string";
constexpr std::string_view expected_value = "expected value";
constexpr std::string_view expected_ident = "expected ident";
constexpr std::string_view expected_colon = "expected `:`";
constexpr std::string_view expected_list_comma = "expected `,` or `]`";
constexpr std::string_view expected_object_comma = "expected `,` or `}`";
constexpr std::string_view key_not_string = "key must be a string";
constexpr std::string_view trailing_comma = "trailing comma";
constexpr std::string_view trailing_characters = "trailing characters";
constexpr std::string_view invalid_escape = "invalid escape";
constexpr std::string_view invalid_number = "invalid number";
constexpr std::string_view number_out_of_range = "number out of range";
constexpr std::string_view invalid_code_point = "invalid unicode code point";
constexpr std::string_view control_character =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view lone_surrogate = "lone leading surrogate in hex escape";
constexpr std::string_view unexpected_end_of_hex = "unexpected end of hex escape";
constexpr std::string_view recursion_limit = "recursion limit exceeded";

constexpr std::string_view expected_enum = "internally tagged enum ClientMsg";
constexpr std::string_view expected_tag = "variant identifier";
constexpr std::string_view expected_text = "a string";
constexpr std::string_view expected_f32 = "f32";
constexpr std::string_view expected_u16 = "u16";
}  // namespace text

// ---------------------------------------------------------------------------
// Values as the reader keeps them

struct Number {
  enum class Kind { unsigned_int, negative_int, floating };
  Kind kind = Kind::unsigned_int;
  std::uint64_t unsigned_value = 0;
  std::int64_t negative_value = 0;
  double float_value = 0.0;
};

// A member's value. Nested arrays and objects are checked but their content is
// not kept: a member holding one is either ignored or refused as a whole.
struct Value {
  enum class Kind { null, boolean, number, string, sequence, map };
  Kind kind = Kind::null;
  bool boolean = false;
  Number number;
  std::string string;
};

enum class Tag { scan, connect, connect_sim, disconnect, sensors, sim, erg, rider, sim_power, watch_log };

constexpr std::array<std::string_view, 10> tag_names = {"scan", "connect", "connect_sim", "disconnect", "sensors",
                                                        "sim",  "erg",     "rider",       "sim_power",  "watch_log"};

std::optional<Tag> tag_named(std::string_view name) {
  for (std::size_t i = 0; i < tag_names.size(); ++i) {
    if (tag_names[i] == name) return static_cast<Tag>(i);
  }
  return std::nullopt;
}

// The message read up to filling: its tag and the members kept for the fill.
struct Tagged {
  Tag tag = Tag::scan;
  bool array_form = false;
  std::vector<std::pair<std::string, Value>> members;  // object form, without "t"
  std::vector<Value> elements;                         // array form, without the tag
};

// ---------------------------------------------------------------------------
// Texts that name a value

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A float in plain decimal, never with an exponent, in the shortest digits
// that read back as the same value, always with a decimal point: 150.0, 0.1,
// and 1e300 as a 1 with 300 zeros and ".0".
std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::array<char, 40> buffer{};
  const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(),
                                     std::fabs(value), std::chars_format::scientific);
  const std::string_view scientific(buffer.data(),
                                    static_cast<std::size_t>(written.ptr - buffer.data()));
  const std::size_t e = scientific.find('e');
  std::string digits;
  for (const char c : scientific.substr(0, e)) {
    if (c != '.') digits += c;
  }
  // to_chars writes the exponent's sign always.
  const bool negative_exponent = scientific[e + 1] == '-';
  int exponent = 0;
  std::from_chars(scientific.data() + e + 2, scientific.data() + scientific.size(), exponent);
  if (negative_exponent) exponent = -exponent;

  std::string out = std::signbit(value) ? "-" : "";
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    return out + digits;
  }
  const auto integer_digits = static_cast<std::size_t>(exponent) + 1;
  if (digits.size() <= integer_digits) {
    out += digits;
    out.append(integer_digits - digits.size(), '0');
    return out + ".0";
  }
  return out + digits.substr(0, integer_digits) + "." + digits.substr(integer_digits);
}

// Decodes one code point of text already checked to be UTF-8.
char32_t decode_utf8(std::string_view s, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  char32_t c = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (byte(i + k) & 0x3F);
  i += length;
  return c;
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
// escaped, as the game's texts show a found string.
std::string quoted(std::string_view utf8) {
  std::string out = "\"";
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t start = i;
    const char32_t c = decode_utf8(utf8, i);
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
  return out + "\"";
}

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
  std::string out = "unknown variant `" + std::string(name) + "`, expected one of ";
  for (std::size_t i = 0; i < tag_names.size(); ++i) {
    out += (i == 0 ? "`" : ", `") + std::string(tag_names[i]) + "`";
  }
  return out;
}

// ---------------------------------------------------------------------------
// UTF-8

// The strict UTF-8 rule: no overlong forms, no surrogates, nothing past U+10FFFF.
bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto lead = static_cast<unsigned char>(s[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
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
      return false;
    }
    if (s.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) return false;
    }
    i += length;
  }
  return true;
}

void append_utf8(std::string& out, char32_t c) {
  const auto put = [&](unsigned v) { out += static_cast<char>(v); };
  if (c < 0x80) {
    put(c);
  } else if (c < 0x800) {
    put(0xC0 | (c >> 6));
    put(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    put(0xE0 | (c >> 12));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  } else {
    put(0xF0 | (c >> 18));
    put(0x80 | ((c >> 12) & 0x3F));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// ---------------------------------------------------------------------------
// The reader

struct Fault {
  std::string message;
  bool placed = false;
  std::size_t line = 0;
  std::size_t column = 0;
};

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Reads the one value of the text as far as the tag convention needs it.
  bool read_tagged(Tagged& out);
  // Only white space may follow the value.
  bool expect_end();
  std::string fault_text() const;

 private:
  std::optional<char> peek() const {
    if (index_ < text_.size()) return text_[index_];
    return std::nullopt;
  }
  void eat() { ++index_; }
  std::optional<char> next() {
    const auto c = peek();
    if (c) ++index_;
    return c;
  }
  std::optional<char> skip_whitespace();

  // A fault placed at the last byte read, at the byte looked at but not yet
  // read, or not placed yet (placed later where the reader then stands).
  bool fail(std::string_view message) { return fail_at(index_, message); }
  bool fail_peeked(std::string_view message) {
    return fail_at(std::min(text_.size(), index_ + 1), message);
  }
  bool fail_unplaced(std::string message);
  bool fail_at(std::size_t end, std::string_view message);
  void place_fault();

  bool enter();
  void leave() { --depth_; }

  bool read_tagged_elements(Tagged& out);
  bool read_tagged_members(Tagged& out);
  bool read_tag(Tag& out);
  bool close_tagged(bool inside_ok, bool array);

  bool next_element(bool& first, bool& more);
  bool next_key(bool& first, bool& more, std::string& key);
  bool object_colon();
  bool end_sequence();
  bool end_map();

  bool parse_value(Value& out);
  bool skip_container(bool array);
  bool skip_elements();
  bool skip_members();
  bool parse_ident(std::string_view rest);
  bool parse_number(bool positive, Number& out);
  bool parse_string(std::string& out);
  bool parse_escape(std::string& out);
  bool parse_unicode_escape(std::string& out);
  bool parse_hex4(std::uint16_t& out);

  std::string_view text_;
  std::size_t index_ = 0;
  int depth_ = 0;
  Fault fault_;
};

std::optional<char> Reader::skip_whitespace() {
  for (;;) {
    const auto c = peek();
    if (!c || (*c != ' ' && *c != '\n' && *c != '\t' && *c != '\r')) return c;
    eat();
  }
}

bool Reader::fail_unplaced(std::string message) {
  fault_ = Fault{std::move(message), false, 0, 0};
  return false;
}

bool Reader::fail_at(std::size_t end, std::string_view message) {
  const std::string_view before = text_.substr(0, end);
  const std::size_t last_newline = before.rfind('\n');
  const std::size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
  const auto lines =
      std::count(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(line_start), '\n');
  fault_ = Fault{std::string(message), true, static_cast<std::size_t>(lines) + 1, end - line_start};
  return false;
}

void Reader::place_fault() {
  if (!fault_.placed) fail_at(index_, std::string(fault_.message));
}

std::string Reader::fault_text() const {
  if (!fault_.placed) return fault_.message;
  return fault_.message + " at line " + std::to_string(fault_.line) + " column " +
         std::to_string(fault_.column);
}

bool Reader::enter() {
  if (depth_ == max_nesting) return fail_peeked(text::recursion_limit);
  ++depth_;
  return true;
}

bool Reader::expect_end() {
  if (skip_whitespace()) return fail_peeked(text::trailing_characters);
  return true;
}

// --- the tagged value ------------------------------------------------------

bool Reader::read_tagged(Tagged& out) {
  const auto c = skip_whitespace();
  if (!c) return fail_peeked(text::eof_value);
  bool ok = false;
  if (*c == '[' || *c == '{') {
    if (!enter()) return false;
    eat();
    out.array_form = *c == '[';
    ok = out.array_form ? read_tagged_elements(out) : read_tagged_members(out);
    leave();
    ok = close_tagged(ok, out.array_form);
  } else {
    Value value;
    if (parse_value(value)) fail_unplaced(invalid_type(found_text(value), text::expected_enum));
  }
  if (!ok) place_fault();
  return ok;
}

// The closing bracket is read even after a fault inside, so that a fault with
// no place yet lands after it; the fault inside wins over one found here.
bool Reader::close_tagged(bool inside_ok, bool array) {
  if (inside_ok) return array ? end_sequence() : end_map();
  const Fault inside = fault_;
  (void)(array ? end_sequence() : end_map());
  fault_ = inside;
  return false;
}

bool Reader::read_tagged_elements(Tagged& out) {
  bool first = true;
  bool more = false;
  if (!next_element(first, more)) return false;
  if (!more) return fail_unplaced(missing_field("t"));
  if (!read_tag(out.tag)) return false;
  for (;;) {
    if (!next_element(first, more)) return false;
    if (!more) return true;
    Value value;
    if (!parse_value(value)) return false;
    out.elements.push_back(std::move(value));
  }
}

bool Reader::read_tagged_members(Tagged& out) {
  std::optional<Tag> tag;
  bool first = true;
  for (;;) {
    bool more = false;
    std::string key;
    if (!next_key(first, more, key)) return false;
    if (!more) break;
    if (key == "t") {
      if (tag) return fail_unplaced(duplicate_field("t"));
      Tag read{};
      if (!object_colon() || !read_tag(read)) return false;
      tag = read;
      continue;
    }
    Value value;
    if (!object_colon() || !parse_value(value)) return false;
    out.members.emplace_back(std::move(key), std::move(value));
  }
  if (!tag) return fail_unplaced(missing_field("t"));
  out.tag = *tag;
  return true;
}

bool Reader::read_tag(Tag& out) {
  const auto c = skip_whitespace();
  if (!c) return fail_peeked(text::eof_value);
  if (*c == '"') {
    eat();
    std::string name;
    if (!parse_string(name)) return false;
    if (const auto tag = tag_named(name)) {
      out = *tag;
      return true;
    }
    fail_unplaced(unknown_variant(name));
  } else if (*c == '[' || *c == '{') {
    // Refused on sight: the fault lands before the bracket.
    fail_unplaced(invalid_type(*c == '[' ? "sequence" : "map", text::expected_tag));
  } else {
    Value value;
    if (!parse_value(value)) return false;
    fail_unplaced(invalid_type(found_text(value), text::expected_tag));
  }
  place_fault();
  return false;
}

// --- structure -------------------------------------------------------------

bool Reader::next_element(bool& first, bool& more) {
  auto c = skip_whitespace();
  if (!c) return fail_peeked(text::eof_list);
  if (*c == ']') {
    more = false;
    return true;
  }
  if (*c == ',' && !first) {
    eat();
    c = skip_whitespace();
  } else if (first) {
    first = false;
  } else {
    return fail_peeked(text::expected_list_comma);
  }
  if (!c) return fail_peeked(text::eof_value);
  if (*c == ']') return fail_peeked(text::trailing_comma);
  more = true;
  return true;
}

bool Reader::next_key(bool& first, bool& more, std::string& key) {
  auto c = skip_whitespace();
  if (!c) return fail_peeked(text::eof_object);
  if (*c == '}') {
    more = false;
    return true;
  }
  if (*c == ',' && !first) {
    eat();
    c = skip_whitespace();
  } else if (first) {
    first = false;
  } else {
    return fail_peeked(text::expected_object_comma);
  }
  if (!c) return fail_peeked(text::eof_value);
  if (*c == '"') {
    eat();
    more = true;
    return parse_string(key);
  }
  return fail_peeked(*c == '}' ? text::trailing_comma : text::key_not_string);
}

bool Reader::object_colon() {
  const auto c = skip_whitespace();
  if (!c) return fail_peeked(text::eof_object);
  if (*c != ':') return fail_peeked(text::expected_colon);
  eat();
  return true;
}

bool Reader::end_sequence() {
  const auto c = skip_whitespace();
  if (!c) return fail_peeked(text::eof_list);
  if (*c == ']') {
    eat();
    return true;
  }
  if (*c == ',') {
    eat();
    const auto after = skip_whitespace();
    return fail_peeked(after == ']' ? text::trailing_comma : text::trailing_characters);
  }
  return fail_peeked(text::trailing_characters);
}

bool Reader::end_map() {
  const auto c = skip_whitespace();
  if (!c) return fail_peeked(text::eof_object);
  if (*c == '}') {
    eat();
    return true;
  }
  return fail_peeked(*c == ',' ? text::trailing_comma : text::trailing_characters);
}

// --- values ----------------------------------------------------------------

bool Reader::parse_value(Value& out) {
  const auto c = skip_whitespace();
  if (!c) return fail_peeked(text::eof_value);
  switch (*c) {
    case 'n':
      eat();
      out.kind = Value::Kind::null;
      return parse_ident("ull");
    case 't':
      eat();
      out.kind = Value::Kind::boolean;
      out.boolean = true;
      return parse_ident("rue");
    case 'f':
      eat();
      out.kind = Value::Kind::boolean;
      out.boolean = false;
      return parse_ident("alse");
    case '-':
      eat();
      out.kind = Value::Kind::number;
      return parse_number(false, out.number);
    case '"':
      eat();
      out.kind = Value::Kind::string;
      return parse_string(out.string);
    case '[':
      out.kind = Value::Kind::sequence;
      return skip_container(true);
    case '{':
      out.kind = Value::Kind::map;
      return skip_container(false);
    default:
      break;
  }
  if (!is_digit(*c)) return fail_peeked(text::expected_value);
  out.kind = Value::Kind::number;
  return parse_number(true, out.number);
}

bool Reader::skip_container(bool array) {
  if (!enter()) return false;
  eat();
  const bool ok = array ? skip_elements() : skip_members();
  leave();
  return ok && (array ? end_sequence() : end_map());
}

bool Reader::skip_elements() {
  bool first = true;
  for (;;) {
    bool more = false;
    if (!next_element(first, more)) return false;
    if (!more) return true;
    Value ignored;
    if (!parse_value(ignored)) return false;
  }
}

bool Reader::skip_members() {
  bool first = true;
  for (;;) {
    bool more = false;
    std::string key;
    if (!next_key(first, more, key)) return false;
    if (!more) return true;
    Value ignored;
    if (!object_colon() || !parse_value(ignored)) return false;
  }
}

bool Reader::parse_ident(std::string_view rest) {
  for (const char expected : rest) {
    const auto c = next();
    if (!c) return fail(text::eof_value);
    if (*c != expected) return fail(text::expected_ident);
  }
  return true;
}

// Integers that fit 64 bits stay integers (negative ones down to -2^63);
// anything else, -0 included, is a float. A float beyond the double range is
// refused; one below it is zero.
bool Reader::parse_number(bool positive, Number& out) {
  const std::size_t start = positive ? index_ : index_ - 1;
  const auto lead = next();
  if (!lead) return fail(text::eof_value);
  if (!is_digit(*lead)) return fail(text::invalid_number);

  std::uint64_t magnitude = static_cast<std::uint64_t>(*lead - '0');
  bool fits = true;
  bool nonzero = *lead != '0';
  std::int64_t leading_exponent = 0;  // decimal exponent of the first nonzero digit
  if (*lead == '0') {
    if (const auto c = peek(); c && is_digit(*c)) return fail_peeked(text::invalid_number);
  } else {
    while (const auto c = peek()) {
      if (!is_digit(*c)) break;
      eat();
      const auto digit = static_cast<std::uint64_t>(*c - '0');
      constexpr auto max = std::numeric_limits<std::uint64_t>::max();
      if (fits && magnitude > (max - digit) / 10) fits = false;
      if (fits) magnitude = magnitude * 10 + digit;
      ++leading_exponent;
    }
  }

  bool integer = true;
  if (peek() == '.') {
    eat();
    integer = false;
    std::int64_t fraction_digits = 0;
    while (const auto c = peek()) {
      if (!is_digit(*c)) break;
      eat();
      ++fraction_digits;
      if (!nonzero && *c != '0') {
        nonzero = true;
        leading_exponent = -fraction_digits;
      }
    }
    if (fraction_digits == 0) {
      return fail_peeked(peek() ? text::invalid_number : text::eof_value);
    }
  }

  std::int64_t exponent = 0;
  if (peek() == 'e' || peek() == 'E') {
    eat();
    integer = false;
    bool exponent_positive = true;
    if (peek() == '+') {
      eat();
    } else if (peek() == '-') {
      eat();
      exponent_positive = false;
    }
    const auto first_digit = next();
    if (!first_digit) return fail(text::eof_value);
    if (!is_digit(*first_digit)) return fail(text::invalid_number);
    std::int32_t value = *first_digit - '0';
    while (const auto c = peek()) {
      if (!is_digit(*c)) break;
      eat();
      const int digit = *c - '0';
      constexpr auto max = std::numeric_limits<std::int32_t>::max();
      if (value > (max - digit) / 10) {
        // An exponent this large makes any nonzero value overflow, or vanish.
        if (nonzero && exponent_positive) return fail(text::number_out_of_range);
        while (const auto rest = peek()) {
          if (!is_digit(*rest)) break;
          eat();
        }
        out.kind = Number::Kind::floating;
        out.float_value = positive ? 0.0 : -0.0;
        return true;
      }
      value = value * 10 + digit;
    }
    exponent = exponent_positive ? value : -static_cast<std::int64_t>(value);
  }

  if (integer && fits) {
    constexpr std::uint64_t most_negative = std::uint64_t{1} << 63;
    if (positive) {
      out.kind = Number::Kind::unsigned_int;
      out.unsigned_value = magnitude;
    } else if (magnitude == 0 || magnitude > most_negative) {
      out.kind = Number::Kind::floating;
      out.float_value = -static_cast<double>(magnitude);
    } else {
      out.kind = Number::Kind::negative_int;
      out.negative_value = magnitude == most_negative
                               ? std::numeric_limits<std::int64_t>::min()
                               : -static_cast<std::int64_t>(magnitude);
    }
    return true;
  }

  const std::string_view token = text_.substr(start, index_ - start);
  double value = 0.0;
  const auto parsed = std::from_chars(token.data(), token.data() + token.size(), value);
  if (parsed.ec == std::errc::result_out_of_range) {
    if (leading_exponent + exponent >= 0) return fail(text::number_out_of_range);
    value = positive ? 0.0 : -0.0;
  }
  out.kind = Number::Kind::floating;
  out.float_value = value;
  return true;
}

bool Reader::parse_string(std::string& out) {
  out.clear();
  for (;;) {
    const std::size_t run = index_;
    while (index_ < text_.size()) {
      const auto b = static_cast<unsigned char>(text_[index_]);
      if (b == '"' || b == '\\' || b < 0x20) break;
      ++index_;
    }
    out.append(text_.substr(run, index_ - run));
    if (index_ == text_.size()) return fail(text::eof_string);
    const char c = text_[index_++];
    if (c == '"') return is_valid_utf8(out) || fail(text::invalid_code_point);
    if (c != '\\') return fail(text::control_character);
    if (!parse_escape(out)) return false;
  }
}

bool Reader::parse_escape(std::string& out) {
  const auto c = next();
  if (!c) return fail(text::eof_string);
  switch (*c) {
    case '"': out += '"'; return true;
    case '\\': out += '\\'; return true;
    case '/': out += '/'; return true;
    case 'b': out += '\b'; return true;
    case 'f': out += '\f'; return true;
    case 'n': out += '\n'; return true;
    case 'r': out += '\r'; return true;
    case 't': out += '\t'; return true;
    case 'u': return parse_unicode_escape(out);
    default: return fail(text::invalid_escape);
  }
}

// A \u escape; a character beyond the first plane comes as a pair of
// surrogate escapes, and a surrogate on its own is refused.
bool Reader::parse_unicode_escape(std::string& out) {
  std::uint16_t first = 0;
  if (!parse_hex4(first)) return false;
  if (first >= 0xDC00 && first <= 0xDFFF) return fail(text::lone_surrogate);
  if (first < 0xD800 || first > 0xDBFF) {
    append_utf8(out, first);
    return true;
  }
  for (const char expected : {'\\', 'u'}) {
    const auto c = peek();
    if (!c) return fail(text::eof_string);
    eat();
    if (*c != expected) return fail(text::unexpected_end_of_hex);
  }
  std::uint16_t second = 0;
  if (!parse_hex4(second)) return false;
  if (second < 0xDC00 || second > 0xDFFF) return fail(text::lone_surrogate);
  append_utf8(out, 0x10000 + ((char32_t{first} - 0xD800) << 10) + (char32_t{second} - 0xDC00));
  return true;
}

bool Reader::parse_hex4(std::uint16_t& out) {
  if (text_.size() - index_ < 4) {
    index_ = text_.size();
    return fail(text::eof_string);
  }
  bool valid = true;
  unsigned value = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const int digit = hex_value(text_[index_ + k]);
    valid = valid && digit >= 0;
    value = value * 16 + static_cast<unsigned>(std::max(digit, 0));
  }
  index_ += 4;
  if (!valid) return fail(text::invalid_escape);
  out = static_cast<std::uint16_t>(value);
  return true;
}

// ---------------------------------------------------------------------------
// Filling the variant

enum class FieldType { text, f32, u16 };

struct Field {
  std::string_view name;
  FieldType type;
  bool required;
};

// A variant's members in array order, and its name in length faults.
struct Shape {
  std::string_view name;
  std::span<const Field> fields;
};

constexpr std::array<Field, 1> connect_fields{{{"id", FieldType::text, true}}};
constexpr std::array<Field, 3> sensors_fields{{{"power", FieldType::text, false},
                                               {"cadence", FieldType::text, false},
                                               {"heart_rate", FieldType::text, false}}};
constexpr std::array<Field, 1> sim_fields{{{"grade", FieldType::f32, true}}};
constexpr std::array<Field, 1> watts_fields{{{"watts", FieldType::u16, true}}};
constexpr std::array<Field, 1> rider_fields{{{"weight", FieldType::f32, true}}};

Shape shape_of(Tag tag) {
  switch (tag) {
    case Tag::scan: return {"Scan", {}};
    case Tag::connect: return {"Connect", connect_fields};
    case Tag::connect_sim: return {"ConnectSim", {}};
    case Tag::disconnect: return {"Disconnect", {}};
    case Tag::sensors: return {"Sensors", sensors_fields};
    case Tag::sim: return {"Sim", sim_fields};
    case Tag::erg: return {"Erg", watts_fields};
    case Tag::rider: return {"Rider", rider_fields};
    case Tag::watch_log: return {"WatchLog", {}};
    case Tag::sim_power: break;
  }
  return {"SimPower", watts_fields};
}

using FieldValue = std::variant<std::string, float, std::uint16_t>;
using Slots = std::array<std::optional<FieldValue>, 3>;

// Nearest float; beyond the float range that is infinity, which the trainer
// encoders saturate.
float nearest_float(const Number& n) {
  switch (n.kind) {
    case Number::Kind::unsigned_int: return static_cast<float>(n.unsigned_value);
    case Number::Kind::negative_int: return static_cast<float>(n.negative_value);
    case Number::Kind::floating: break;
  }
  constexpr double rounds_to_infinity = 0x1.ffffffp127;  // halfway from the largest float to 2^128
  if (std::fabs(n.float_value) >= rounds_to_infinity) {
    return n.float_value > 0 ? std::numeric_limits<float>::infinity()
                             : -std::numeric_limits<float>::infinity();
  }
  return static_cast<float>(n.float_value);
}

std::optional<std::string> to_u16(const Value& value, FieldValue& out) {
  if (value.kind != Value::Kind::number || value.number.kind == Number::Kind::floating) {
    return invalid_type(found_text(value), text::expected_u16);
  }
  constexpr std::uint64_t max = std::numeric_limits<std::uint16_t>::max();
  if (value.number.kind == Number::Kind::negative_int || value.number.unsigned_value > max) {
    return "invalid value: " + found_text(value.number) + ", expected " +
           std::string(text::expected_u16);
  }
  out = static_cast<std::uint16_t>(value.number.unsigned_value);
  return std::nullopt;
}

// Converts a member's value; gives the fault when its JSON type is refused.
std::optional<std::string> convert(const Value& value, FieldType type, FieldValue& out) {
  switch (type) {
    case FieldType::text:
      if (value.kind != Value::Kind::string) {
        return invalid_type(found_text(value), text::expected_text);
      }
      out = value.string;
      return std::nullopt;
    case FieldType::f32:
      if (value.kind != Value::Kind::number) {
        return invalid_type(found_text(value), text::expected_f32);
      }
      out = nearest_float(value.number);
      return std::nullopt;
    case FieldType::u16: break;
  }
  return to_u16(value, out);
}

std::string elements_text(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " element" : " elements");
}

std::optional<std::string> fill_from_members(const Tagged& tagged, const Shape& shape,
                                             Slots& slots) {
  for (const auto& member : tagged.members) {
    const std::string& key = member.first;
    const Value& value = member.second;
    const auto field = std::find_if(shape.fields.begin(), shape.fields.end(),
                                    [&](const Field& f) { return f.name == key; });
    if (field == shape.fields.end()) continue;  // not a member of this variant
    auto& slot = slots[static_cast<std::size_t>(field - shape.fields.begin())];
    if (slot) return duplicate_field(key);
    FieldValue converted;
    if (auto fault = convert(value, field->type, converted)) return fault;
    slot = std::move(converted);
  }
  for (std::size_t i = 0; i < shape.fields.size(); ++i) {
    if (!slots[i] && shape.fields[i].required) return missing_field(shape.fields[i].name);
  }
  return std::nullopt;
}

std::optional<std::string> fill_from_elements(const Tagged& tagged, const Shape& shape,
                                              Slots& slots) {
  const auto& elements = tagged.elements;
  std::size_t used = 0;
  for (std::size_t i = 0; i < shape.fields.size(); ++i) {
    if (i < elements.size()) {
      FieldValue converted;
      if (auto fault = convert(elements[i], shape.fields[i].type, converted)) return fault;
      slots[i] = std::move(converted);
      ++used;
    } else if (shape.fields[i].required) {
      return "invalid length " + std::to_string(i) + ", expected struct variant ClientMsg::" +
             std::string(shape.name) + " with " + elements_text(shape.fields.size());
    }
  }
  if (elements.size() > used) {
    return "invalid length " + std::to_string(elements.size()) + ", expected " +
           elements_text(used) + " in sequence";
  }
  return std::nullopt;
}

ClientMsg build(Tag tag, Slots& slots) {
  const auto text_of = [&](std::size_t i) { return std::get<std::string>(std::move(*slots[i])); };
  switch (tag) {
    case Tag::scan: return msg::Scan{};
    case Tag::connect: return msg::Connect{text_of(0)};
    case Tag::connect_sim: return msg::ConnectSim{};
    case Tag::disconnect: return msg::Disconnect{};
    case Tag::sensors: {
      msg::Sensors sensors;  // absent members keep their defaults
      if (slots[0]) sensors.power = text_of(0);
      if (slots[1]) sensors.cadence = text_of(1);
      if (slots[2]) sensors.heart_rate = text_of(2);
      return sensors;
    }
    case Tag::sim: return msg::Sim{std::get<float>(*slots[0])};
    case Tag::erg: return msg::Erg{std::get<std::uint16_t>(*slots[0])};
    case Tag::rider: return msg::Rider{std::get<float>(*slots[0])};
    case Tag::watch_log: return msg::WatchLog{};
    case Tag::sim_power: break;
  }
  return msg::SimPower{std::get<std::uint16_t>(*slots[0])};
}

}  // namespace

ReadResult read_client_msg(std::string_view text) {
  Reader reader(text);
  Tagged tagged;
  if (!reader.read_tagged(tagged)) return BadMessage{reader.fault_text()};

  const Shape shape = shape_of(tagged.tag);
  Slots slots;
  const auto fault = tagged.array_form ? fill_from_elements(tagged, shape, slots)
                                       : fill_from_members(tagged, shape, slots);
  if (fault) return BadMessage{*fault};
  ClientMsg msg = build(tagged.tag, slots);

  if (!reader.expect_end()) return BadMessage{reader.fault_text()};
  return msg;
}

}  // namespace spokewire
