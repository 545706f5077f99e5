#pragma once
// What the central says of its adapters, as the Bluetooth check takes it:
// shared by --doctor and the running bridge's doctor.

#include <vector>

#include "central/central.hpp"
#include "spokewire/doctor/bluetooth_check.hpp"

namespace spokewire::doctor {

struct AdapterLookup {
  BluetoothFacts facts;
  std::vector<central::AdapterPtr> adapters;  // empty when the lookup failed
};

rt::Task<AdapterLookup> look_up_adapters(central::Central& central);

}  // namespace spokewire::doctor
