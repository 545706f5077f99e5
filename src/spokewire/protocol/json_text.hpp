#pragma once
// Compact JSON text of an outbound message. nlohmann's own writer is not
// always shortest and rounds ties up, so numbers with a fraction are written
// here; everything else is nlohmann's.

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace spokewire {

// No spaces or line breaks; object members in the object's own (byte) order;
// strings escaped as JSON requires, invalid UTF-8 replaced by U+FFFD.
std::string compact_json(const nlohmann::json& value);

}  // namespace spokewire
