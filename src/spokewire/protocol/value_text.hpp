#pragma once
// The texts that name an offending value in the game's "bad message" replies,
// in serde_json's wording: "invalid type: string \"x\", expected f32",
// "missing field `id`", "unknown variant `Scan`, expected one of ...";
// and the layout of a float in the texts the bridge writes.

#include <string>
#include <string_view>

#include "spokewire/protocol/message_reader.hpp"

namespace spokewire {

// The shortest decimal text that reads back as the same double, ties to
// even, always with a decimal point (90.0, 85.30000305175781); plain
// notation from 1e-6 up to 1e21, as JavaScript switches, an exponent beyond
// with at least two digits, as C's printf writes it (1.0e-07, 1.0e+21). Not
// finite values are written null.
void append_shortest_float(std::string& out, double value);

}  // namespace spokewire

namespace spokewire::reading {

// What a member's value was expected to be.
namespace text {
inline constexpr std::string_view expected_enum = "internally tagged enum ClientMsg";
inline constexpr std::string_view expected_tag = "variant identifier";
inline constexpr std::string_view expected_text = "a string";
inline constexpr std::string_view expected_f32 = "f32";
inline constexpr std::string_view expected_u16 = "u16";
}  // namespace text

// "integer `3`", "floating point `1.5`", "string \"x\"", "null", "sequence", ...
std::string found_text(const Number& n);
std::string found_text(const Value& v);

std::string invalid_type(std::string_view found, std::string_view expected);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
std::string unknown_variant(std::string_view name);

}  // namespace spokewire::reading
