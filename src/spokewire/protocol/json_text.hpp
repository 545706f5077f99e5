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

// The shortest decimal text that reads back as the same double, ties to
// even, always with a decimal point (90.0, 85.30000305175781); plain
// notation from 1e-6 up to 1e21, as JavaScript switches, an exponent beyond
// (1.0e-7). Not finite values are written null.
void append_float(std::string& out, double value);

}  // namespace spokewire
