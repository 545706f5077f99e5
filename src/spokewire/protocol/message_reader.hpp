#pragma once
// The JSON lexer under read_client_msg: it reads the game's text as far as
// the tag convention needs (the tag checked, the other members kept) and
// places syntax faults by line and column. Internal to the client protocol.
//
// Hand-written on purpose. The game's "bad message" replies quote the
// reader's descriptions word for word, with the line and column of the fault,
// and these keep the wording of serde_json, a well-known Rust JSON reader, and
// its way of placing faults. nlohmann's parser has its own wording and byte
// offsets and its SAX events carry no position. Boost.JSON's basic_parser
// was weighed and left: one error code, `syntax`, covers what the game is
// told apart as a trailing comma, a missing colon or comma, a key that is not
// a string, a bad literal or a control character in a string; `incomplete`
// does not say whether a list, an object, a string or a value was open; and
// which byte it has consumed when it stops differs from the byte serde names
// (the one looked at, or the last one read). Recovering the texts and places
// would take a second lexer over the same bytes. client_msg_test.cpp pins
// every text and place.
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

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace spokewire::reading {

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

enum class Tag { scan, connect, connect_sim, disconnect, sensors, sim, erg, rider, sim_power, watch_log, watch_state };

inline constexpr std::array<std::string_view, 11> tag_names = {"scan", "connect", "connect_sim", "disconnect",
                                                               "sensors", "sim", "erg", "rider", "sim_power",
                                                               "watch_log", "watch_state"};

std::optional<Tag> tag_named(std::string_view name);

// The message read up to filling: its tag and the members kept for the fill.
struct Tagged {
  Tag tag = Tag::scan;
  bool array_form = false;
  std::vector<std::pair<std::string, Value>> members;  // object form, without "t"
  std::vector<Value> elements;                         // array form, without the tag
};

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

  // Before a list's or object's next member: its closing character, or the
  // comma after the member before. `c` is the character found next.
  bool before_member(bool& first, bool& more, std::optional<char>& c, char close, std::string_view eof_text,
                     std::string_view comma_text);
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

}  // namespace spokewire::reading
