#pragma once
// Is there a Bluetooth adapter the bridge can use: the system's Bluetooth
// service and the bridge's permission to use it, an adapter, powered, not
// blocked by rfkill. Pure: what the central and the system said in, the
// findings out.

#include <optional>
#include <string>

#include "runtime/result.hpp"
#include "spokewire/doctor/finding.hpp"

namespace spokewire::doctor {

// Whose Bluetooth the fixes speak of: Linux's BlueZ or Windows' own.
enum class Stack { bluez, windows };

struct BluetoothFacts {
  std::string backend;  // "system", "virtual:PATH", ...
  Stack stack = Stack::bluez;
  // What the central's adapters() gave: the number of adapters, or its error.
  rt::Result<std::size_t> adapters{std::size_t{0}};
  std::optional<std::string> unavailable_reason;  // the central's, when it found none
  std::optional<bool> rfkill_blocked;             // Linux: nothing when the system has no rfkill
};

Findings bluetooth_findings(const BluetoothFacts& facts);

// The stack the bridge was built for.
constexpr Stack this_stack() {
#if defined(_WIN32)
  return Stack::windows;
#else
  return Stack::bluez;
#endif
}

}  // namespace spokewire::doctor
