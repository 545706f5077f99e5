#pragma once
// An error that came over D-Bus, kept with its name so that callers can tell
// "BlueZ is not running" from "BlueZ said no", and reported in BlueZ's own
// words: "org.bluez.Error.Failed: le-connection-abort-by-local".

#include <string>
#include <string_view>

#include "runtime/error.hpp"

namespace sdbus {
class Error;
}

namespace central::bluez {

struct DbusError {
  std::string name;
  std::string message;

  bool is(std::string_view other) const { return name == other; }
  // "name: message", or the name alone when there is no message.
  rt::Error error() const;
};

DbusError from_sdbus(const sdbus::Error& error);

}  // namespace central::bluez
