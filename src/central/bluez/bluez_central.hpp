#pragma once
// The Bluetooth LE central of Linux: BlueZ over the system D-Bus. Without a
// system bus, or with no BlueZ on it, it lists no adapter, and the reason is
// logged once at debug level.

#include <memory>
#include <string>

#include "central/bluez/bluez_client.hpp"
#include "central/central.hpp"

namespace central::bluez {

class BluezCentral final : public Central {
 public:
  // Connects to the system bus at once (blocking, so before the event loop
  // runs); the bus is then driven by the loop behind `ex`.
  explicit BluezCentral(rt::Executor ex, BluezTiming timing = {});

  rt::Task<rt::Result<std::vector<AdapterPtr>>> adapters() override;

 private:
  std::shared_ptr<BluezClient> client_;  // null without a system bus
  std::string no_bus_reason_;
  bool no_bus_reported_ = false;
};

}  // namespace central::bluez
