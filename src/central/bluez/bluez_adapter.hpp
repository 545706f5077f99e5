#pragma once
// A Bluetooth adapter as BlueZ presents it (an org.bluez.Adapter1 object).
// Scanning is BlueZ's discovery, limited to Bluetooth LE; the peripherals it
// knows are the devices below the adapter's object that are around (see
// Sightings), in object-path order, each listing giving handles of its own.

#include <memory>
#include <string>
#include <vector>

#include "central/central.hpp"

namespace central::bluez {

class BluezClient;

class BluezAdapter final : public Adapter {
 public:
  BluezAdapter(std::shared_ptr<BluezClient> client, std::string path);

  rt::Task<rt::Status> start_scan(std::vector<Uuid> service_filter) override;
  rt::Task<rt::Status> stop_scan() override;
  rt::Task<rt::Result<std::vector<PeripheralPtr>>> peripherals() override;

  const std::string& path() const { return path_; }

 private:
  std::shared_ptr<BluezClient> client_;
  std::string path_;
};

}  // namespace central::bluez
