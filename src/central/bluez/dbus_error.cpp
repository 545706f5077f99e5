#include "central/bluez/dbus_error.hpp"

#include <sdbus-c++/Error.h>

namespace central::bluez {

rt::Error DbusError::error() const {
  if (message.empty()) return rt::Error(name);
  return rt::Error(name + ": " + message);
}

DbusError from_sdbus(const sdbus::Error& error) { return DbusError{error.getName(), error.getMessage()}; }

}  // namespace central::bluez
