#pragma once
// Compact JSON text written straight into one buffer. The bridge's outbound
// messages are a few fixed members each, written four times a second for
// every game: building a document first and writing it out afterwards costs
// several times the text itself (and nlohmann's own writer is not always
// shortest and rounds float ties up).

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace spokewire {

// The text in double quotes, escaped as JSON requires: quotes, backslashes
// and control characters (\b \f \n \r \t by name, the others as \u00XX).
// Everything else, non-ASCII included, is kept as it is, and each invalid
// UTF-8 sequence becomes U+FFFD, so a device name with bad bytes never costs
// the whole message.
void append_json_string(std::string& out, std::string_view text);

// No spaces or line breaks. Members come out in the order they are written:
// callers write keys in ascending byte order, as the game is promised. Keys
// are the bridge's own plain ASCII names and are written as they are.
class JsonWriter {
 public:
  // Room for the whole text, so that it is written with one allocation.
  explicit JsonWriter(std::size_t expected_size);

  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  JsonWriter& key(std::string_view name);

  JsonWriter& text(std::string_view value);
  // Any integer as it is: an unsigned one is never read as negative.
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  JsonWriter& integer(T value) {
    if constexpr (std::is_signed_v<T>) {
      return signed_integer(value);
    } else {
      return unsigned_integer(value);
    }
  }
  JsonWriter& boolean(bool value);
  JsonWriter& null();
  // The shortest round trip, always with a decimal point; null when not finite.
  JsonWriter& number(double value);

  std::string take() &&;

 private:
  JsonWriter& signed_integer(std::int64_t value);
  JsonWriter& unsigned_integer(std::uint64_t value);
  void before_value();
  JsonWriter& open(char bracket);
  JsonWriter& close(char bracket);

  std::string out_;
  bool after_value_ = false;  // the next member or element needs a comma
};

}  // namespace spokewire
