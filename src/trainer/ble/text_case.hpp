#pragma once
// Unicode upper- and lower-casing of UTF-8 text, for matching device names
// whatever their script. Uses the full mappings (ß becomes SS, İ becomes i̇)
// and lower-cases Σ to ς at the end of a word. Bytes that are not valid
// UTF-8 pass through unchanged.

#include <string>
#include <string_view>

namespace trainer::ble {

std::string to_upper(std::string_view utf8);
std::string to_lower(std::string_view utf8);

}  // namespace trainer::ble
