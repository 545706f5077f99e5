/*
 * Reads one JSON text through a byte index over a borrowed string_view, checking all of its syntax
 * but keeping only the top-level members or elements of a tagged value, and refusing nesting
 * deeper than 128. read_tagged reads the value, expect_end then refuses anything but white space
 * after it, and fault_text formats whatever fault was recorded. Every step returns false on
 * failure after writing fault_, and callers pass that false straight up. A fault is placed at once
 * as a byte offset turned into line and column, or left unplaced and stamped later by place_fault
 * at wherever index_ then stands, so how far reading goes after a fault decides its place.
 */
#include "spokewire/protocol/message_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "runtime/utf8.hpp"
#include "spokewire/protocol/value_text.hpp"

namespace spokewire::reading {

// The reader's own faults; what a value was expected to be is in value_text.hpp.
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
}  // namespace text

namespace {

// Deeper nesting is refused; this also bounds the reader's recursion.
constexpr int max_nesting = 128;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// ---------------------------------------------------------------------------
// UTF-8

int hex_value(char c) {
  // Gives 0 to 15 for a hex digit of either case, e.g. 'B' is 11, and -1 for any other byte, so
  // parse_hex4 can read all four bytes before judging them.
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The position in tag_names is taken as the Tag value, so that array must list the names in the
// enum's order; matching is exact and case-sensitive, and an unknown name gives nullopt.
std::optional<Tag> tag_named(std::string_view name) {
  for (std::size_t i = 0; i < tag_names.size(); ++i) {
    if (tag_names[i] == name) return static_cast<Tag>(i);
  }
  return std::nullopt;
}

// Consumes only the four JSON white space bytes and returns the next byte without consuming it, or
// nullopt at the end of the text.
std::optional<char> Reader::skip_whitespace() {
  for (;;) {
    const auto c = peek();
    if (!c || (*c != ' ' && *c != '\n' && *c != '\t' && *c != '\r')) return c;
    eat();
  }
}

// Line and column stay zero until place_fault stamps the position the reader has reached by then.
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

// A fault that is already placed keeps its place, so only the first placement counts.
void Reader::place_fault() {
  if (!fault_.placed) fail_at(index_, std::string(fault_.message));
}

std::string Reader::fault_text() const {
  if (!fault_.placed) return fault_.message;
  return fault_.message + " at line " + std::to_string(fault_.line) + " column " +
         std::to_string(fault_.column);
}

// Checked before the bracket is eaten, so the limit fault lands on the bracket itself. Every
// successful enter must be matched by one leave, or depth_ drifts for later containers.
bool Reader::enter() {
  if (depth_ == max_nesting) return fail_peeked(text::recursion_limit);
  ++depth_;
  return true;
}

bool Reader::expect_end() {
  // The first byte that is not white space is named as trailing characters, at that byte.
  if (skip_whitespace()) return fail_peeked(text::trailing_characters);
  return true;
}

// --- the tagged value ------------------------------------------------------

bool Reader::read_tagged(Tagged& out) {
  // A scalar at top level is read in full and then refused as not an enum, so place_fault puts the
  // fault after its last byte. If the scalar itself is malformed, the fault from parse_value,
  // already placed, stands instead.
  const auto c = skip_whitespace();
  if (!c) return fail_peeked(text::eof_value);
  bool ok = false;
  if (*c == '[' || *c == '{') {
    if (!enter()) return false;
    eat();
    out.array_form = *c == '[';
    ok = out.array_form ? read_tagged_elements(out) : read_tagged_members(out);
    // leave runs before the closing bracket is read, so depth_ stays balanced on the failure path
    // too.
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
  // The closing attempt still moves index_, and its own fault text is thrown away in favour of the
  // one from inside.
  const Fault inside = fault_;
  (void)(array ? end_sequence() : end_map());
  fault_ = inside;
  return false;
}

// The first element must be the tag. For "[]" the loop stops before the ']', close_tagged reads
// it, and the missing-"t" fault is placed at column 2.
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
      // The colon is not read, so close_tagged skips any white space and then fails on the ':'.
      // That leaves the fault after the key and that white space.
      if (tag) return fail_unplaced(duplicate_field("t"));
      Tag read{};
      // "t" may come anywhere among the keys; the other members are kept in text order.
      if (!object_colon() || !read_tag(read)) return false;
      tag = read;
      continue;
    }
    Value value;
    if (!object_colon() || !parse_value(value)) return false;
    out.members.emplace_back(std::move(key), std::move(value));
  }
  // The loop stopped before '}', which close_tagged then reads, so "{}" gives column 2.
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
    // An unknown name is placed by place_fault just after its closing quote.
    fail_unplaced(unknown_variant(name));
  } else if (*c == '[' || *c == '{') {
    // Refused on sight: the fault lands before the bracket.
    fail_unplaced(invalid_type(*c == '[' ? "sequence" : "map", text::expected_tag));
  } else {
    Value value;
    if (!parse_value(value)) return false;
    // Scalars are read in full before being refused, unlike brackets, so their fault lands after
    // the value.
    fail_unplaced(invalid_type(found_text(value), text::expected_tag));
  }
  place_fault();
  return false;
}

// --- structure -------------------------------------------------------------

bool Reader::before_member(bool& first, bool& more, std::optional<char>& c, char close, std::string_view eof_text,
                           std::string_view comma_text) {
  // No comma may come before the first member, and one is required before each later member. For
  // "[1 2]", the '2' gives comma_text at that byte. A leading comma as in "[,1]" passes here, and
  // parse_value then refuses it as expected value.
  c = skip_whitespace();
  if (!c) return fail_peeked(eof_text);
  if (*c == close) {
    more = false;
    return true;
  }
  if (*c == ',' && !first) {
    eat();
    c = skip_whitespace();
  } else if (first) {
    first = false;
  } else {
    return fail_peeked(comma_text);
  }
  // Reached only after a comma, e.g. "[1,", which gives "EOF while parsing a value".
  if (!c) return fail_peeked(text::eof_value);
  more = true;
  return true;
}

bool Reader::next_element(bool& first, bool& more) {
  std::optional<char> c;
  if (!before_member(first, more, c, ']', text::eof_list, text::expected_list_comma)) return false;
  // more with ']' as the next byte can only follow a comma, as in "[1,]".
  if (more && *c == ']') return fail_peeked(text::trailing_comma);
  return true;
}

bool Reader::next_key(bool& first, bool& more, std::string& key) {
  std::optional<char> c;
  if (!before_member(first, more, c, '}', text::eof_object, text::expected_object_comma)) return false;
  if (!more) return true;
  if (*c == '"') {
    eat();
    return parse_string(key);
  }
  // After a comma, '}' is a trailing comma as in {"a":1,}; any other byte that is not a quote is a
  // key of the wrong type.
  return fail_peeked(*c == '}' ? text::trailing_comma : text::key_not_string);
}

bool Reader::object_colon() {
  const auto c = skip_whitespace();
  if (!c) return fail_peeked(text::eof_object);
  if (*c != ':') return fail_peeked(text::expected_colon);
  eat();
  return true;
}

// In normal reading the member loop stopped at ']', so only the first branch runs. The other
// branches matter when close_tagged calls this after a fault, where they decide how far index_
// moves.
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
  // kind is set before the sub-parse, so on failure out holds a partial value. Arrays and objects
  // are checked but not kept.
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
  // Only a digit can start a number here; a leading '+' or '.' is "expected value".
  if (!is_digit(*c)) return fail_peeked(text::expected_value);
  out.kind = Value::Kind::number;
  return parse_number(true, out.number);
}

// enter comes before eat so that the recursion fault is placed on the opening bracket.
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

// "nul" at the end gives "EOF while parsing a value", and "nulx" gives "expected ident" at the
// 'x'. Bytes after the word, as in "nullx", are left for the caller.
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
  // For a negative number the '-' has already been eaten, so start steps back one byte to let
  // from_chars see the sign.
  const std::size_t start = positive ? index_ : index_ - 1;
  const auto lead = next();
  if (!lead) return fail(text::eof_value);
  if (!is_digit(*lead)) return fail(text::invalid_number);

  std::uint64_t magnitude = static_cast<std::uint64_t>(*lead - '0');
  bool fits = true;
  bool nonzero = *lead != '0';
  std::int64_t leading_exponent = 0;  // decimal exponent of the first nonzero digit
  if (*lead == '0') {
    // A leading zero may not be followed by a digit: "01" fails at the '1'.
    if (const auto c = peek(); c && is_digit(*c)) return fail_peeked(text::invalid_number);
  } else {
    while (const auto c = peek()) {
      if (!is_digit(*c)) break;
      eat();
      const auto digit = static_cast<std::uint64_t>(*c - '0');
      constexpr auto max = std::numeric_limits<std::uint64_t>::max();
      // Overflow is tested before multiplying. With magnitude 1844674407370955161, a next digit of
      // 5 still fits (18446744073709551615), but 6 does not. Digits after overflow are still
      // consumed and counted.
      if (fits && magnitude > (max - digit) / 10) fits = false;
      if (fits) magnitude = magnitude * 10 + digit;
      // leading_exponent ends as the power of ten of the first digit, e.g. 2 for "123".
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
        // For "0.004" the first nonzero digit is the third fraction digit, giving -3.
        leading_exponent = -fraction_digits;
      }
    }
    if (fraction_digits == 0) {
      // "1." with nothing after it is an invalid number at the next byte, or EOF at the end of the
      // text.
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
      // 2^63 is mapped to the minimum directly because negating it as int64 would overflow.
      out.negative_value = magnitude == most_negative
                               ? std::numeric_limits<std::int64_t>::min()
                               : -static_cast<std::int64_t>(magnitude);
    }
    return true;
  }

  // The token is the number's own bytes, e.g. "-1.5e3", sign included. Integers too big for 64
  // bits also come here and are read as doubles.
  const std::string_view token = text_.substr(start, index_ - start);
  double value = 0.0;
  const auto parsed = std::from_chars(token.data(), token.data() + token.size(), value);
  if (parsed.ec == std::errc::result_out_of_range) {
    // The sign of leading_exponent+exponent tells overflow from underflow: "1e400" gives 400 and
    // is refused, while "1e-400" gives -400 and becomes zero.
    if (leading_exponent + exponent >= 0) return fail(text::number_out_of_range);
    value = positive ? 0.0 : -0.0;
  }
  out.kind = Number::Kind::floating;
  out.float_value = value;
  return true;
}

// Called after the opening quote has been eaten. Runs of plain bytes, bytes of 0x80 and above
// included, are appended in bulk.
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
    // UTF-8 is checked once over the whole decoded string, and a fault is placed just after the
    // closing quote.
    if (c == '"') return rt::utf8::valid(out) || fail(text::invalid_code_point);
    // index_ is already past the control byte, so the fault is placed on it.
    if (c != '\\') return fail(text::control_character);
    if (!parse_escape(out)) return false;
  }
}

bool Reader::parse_escape(std::string& out) {
  const auto c = next();
  if (!c) return fail(text::eof_string);
  // Any other escape letter is refused at the letter itself.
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
  // A low surrogate first is refused; units below D800 or above DBFF are appended directly.
  if (first >= 0xDC00 && first <= 0xDFFF) return fail(text::lone_surrogate);
  if (first < 0xD800 || first > 0xDBFF) {
    rt::utf8::append(out, first);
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
  // Any second unit outside DC00 to DFFF, including a second high surrogate, is refused with the
  // same text.
  if (second < 0xDC00 || second > 0xDFFF) return fail(text::lone_surrogate);
  rt::utf8::append(out, 0x10000 + ((char32_t{first} - 0xD800) << 10) + (char32_t{second} - 0xDC00));
  return true;
}

bool Reader::parse_hex4(std::uint16_t& out) {
  if (text_.size() - index_ < 4) {
    // With fewer than four bytes left, the reader jumps to the end, so the EOF fault is placed at
    // the end of the text.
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

}  // namespace spokewire::reading
