#pragma once
// Which of BlueZ's adapters the bridge uses: the powered ones, in object-path
// order (hci0 before hci1). An adapter that is off, or blocked by rfkill
// (which BlueZ also reports as not powered), cannot scan or connect, so a
// powered hci1 is used while hci0 is off. Chosen afresh at each operation, so
// an adapter powered on or plugged in later is used without a restart.

#include <string>
#include <string_view>
#include <vector>

#include "runtime/result.hpp"

namespace central::bluez {

struct AdapterState {
  std::string path;  // e.g. /org/bluez/hci0
  bool powered = false;
};

// The kernel's name of the adapter: the last part of its path ("hci0").
std::string_view adapter_name(std::string_view path);

// The paths of the powered adapters, in the order given. When adapters exist
// but none is powered: "Bluetooth adapter hci0 is powered off", naming the
// first; with no adapter at all an empty list.
rt::Result<std::vector<std::string>> usable_adapters(const std::vector<AdapterState>& in_path_order);

}  // namespace central::bluez
