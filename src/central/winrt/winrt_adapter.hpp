#pragma once
// The adapter Windows uses (its default one). Scanning is an active
// BluetoothLEAdvertisementWatcher; the peripherals it knows are the devices
// heard lately and those linked, each listing giving handles of its own. A
// scan Windows ended with an error fails the next listing with its reason.

#include <memory>
#include <vector>

#include "central/central.hpp"

namespace central::winrt {

class WinrtClient;

class WinrtAdapter final : public Adapter {
 public:
  explicit WinrtAdapter(std::shared_ptr<WinrtClient> client);

  // The filter is not applied: the bridge always scans for every device.
  rt::Task<rt::Status> start_scan(std::vector<Uuid> service_filter) override;
  rt::Task<rt::Status> stop_scan() override;
  rt::Task<rt::Result<std::vector<PeripheralPtr>>> peripherals() override;

 private:
  std::shared_ptr<WinrtClient> client_;
};

}  // namespace central::winrt
