#pragma once
// Reading a virtual world file. Validation is strict: an unknown field, a
// wrong type or a value out of range is an error naming the field's path
// (e.g. "devices[2].address") and the reason.

#include <string>
#include <string_view>

#include "central/virtual/world_description.hpp"
#include "runtime/result.hpp"

namespace central::virt {

rt::Result<WorldDescription> parse_world(std::string_view json_text);

// The file's errors come wrapped in "virtual world file '{path}'".
rt::Result<WorldDescription> load_world_file(const std::string& path);

}  // namespace central::virt
