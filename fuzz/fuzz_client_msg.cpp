// Any bytes read as a game message give the message or a description of the
// first fault: never a crash, a hang or an empty description. Deep nesting
// (100000 opening brackets) must stop at the nesting limit, not overflow the
// stack.
//
// The reader is cross-checked against nlohmann::json::accept, an independent
// judge of what is JSON, where the two must agree:
//   - a text read as a message is JSON;
//   - a JSON text is refused only for what it means (a missing, doubled or
//     unknown member, a wrong type, an unknown tag), never with a syntax fault.
// Refusals of valid JSON that are the reader's own rules, not syntax, and so
// are left out of the second check: nesting deeper than 128 ("recursion limit
// exceeded") and a number beyond the double range ("number out of range"),
// which nlohmann accepts. Duplicate keys are JSON to both; the reader refuses
// a second "t" or a second member of the variant for what it means.
// Texts nlohmann reads by rules of its own are not cross-checked: it skips a
// UTF-8 byte order mark at the start, and it takes a NUL byte outside a
// string as the end of the input; the reader refuses both.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "spokewire/protocol/client_msg.hpp"

namespace {

// The reader's syntax faults, as their descriptions start. Its own limits on
// valid JSON ("recursion limit exceeded", "number out of range") are not here.
constexpr std::array<std::string_view, 15> syntax_faults = {
    "EOF while parsing",
    "expected value",
    "expected ident",
    "expected `:`",
    "expected `,` or `]`",
    "expected `,` or `}`",
    "key must be a string",
    "trailing comma",
    "trailing characters",
    "invalid escape",
    "invalid number",
    "invalid unicode code point",
    "control character (\\u0000-\\u001F) found while parsing a string",
    "lone leading surrogate in hex escape",
    "unexpected end of hex escape",
};

bool is_syntax_fault(std::string_view description) {
  for (const auto prefix : syntax_faults) {
    if (description.starts_with(prefix)) return true;
  }
  return false;
}

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

bool judged_alike(std::string_view text) {
  return !text.starts_with(byte_order_mark) && text.find('\0') == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const spokewire::ReadResult result = spokewire::read_client_msg(text);
  const auto* bad = std::get_if<spokewire::BadMessage>(&result);
  if (bad && bad->description.empty()) __builtin_trap();
  if (!judged_alike(text)) return 0;
  const bool is_json = nlohmann::json::accept(text);
  if (!bad && !is_json) __builtin_trap();  // read as a message, but not JSON
  if (bad && is_json && is_syntax_fault(bad->description)) __builtin_trap();  // JSON, refused as syntax
  return 0;
}
