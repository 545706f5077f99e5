#pragma once
// Everything the bridge does with the Bluetooth adapter before a device is
// connected: picking the adapter, timed scans for the game's device picker,
// classifying devices, and finding one device by address or name fragment.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "central/central.hpp"
#include "runtime/result.hpp"
#include "trainer/ble/device_info.hpp"

namespace trainer::ble {

// How long a lookup scans and how often it looks; tests shorten them.
struct LookupTiming {
  std::chrono::milliseconds window{10'000};
  std::chrono::milliseconds poll{500};
};

struct FoundDevice {
  central::PeripheralPtr peripheral;
  std::string display_name;  // the advertised name, else the query as given
  std::string address;       // the Bluetooth address, else the query as given
};

// The first adapter in the platform's order; "no Bluetooth adapter found".
rt::Task<rt::Result<central::AdapterPtr>> adapter(central::Central& central);

// The kinds a device offers, from its advertised name and services.
std::vector<std::string_view> kinds_of(std::string_view name, const std::vector<central::Uuid>& services);

// Looks only at peripherals the adapter already knows; never scans.
rt::Task<rt::Result<central::PeripheralPtr>> find(central::Adapter& adapter, std::string_view query);

// A known device at once; otherwise scans for it until the window ends.
rt::Task<rt::Result<FoundDevice>> find_or_scan(central::Central& central, std::string query,
                                               LookupTiming timing = {});

// Scans for `duration`, then lists the fitness devices, strongest first.
rt::Task<rt::Result<std::vector<DeviceInfo>>> scan(central::Central& central, std::chrono::milliseconds duration);

}  // namespace trainer::ble
