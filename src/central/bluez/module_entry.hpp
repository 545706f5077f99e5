#pragma once
// The one entry point of the BlueZ module (spokewire-bluez.so), which holds the
// BlueZ central and its D-Bus libraries so that a bridge that never touches
// Bluetooth does not map them. The program opens the module at the system
// central's first operation; the module uses the program's own runtime (log,
// Asio's per-thread state), whose symbols the program exports to it.

#include "central/module/module_central.hpp"

namespace central::bluez {

inline constexpr const char* module_file = "spokewire-bluez.so";
inline constexpr const char* module_entry = "spokewire_make_bluez_central";

}  // namespace central::bluez
