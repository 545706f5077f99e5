#pragma once
// The Bluetooth LE central of Linux: BlueZ over the system D-Bus. It lists the
// powered adapters (see adapter_choice.hpp). Without a system bus, or with no
// BlueZ on it, it lists no adapter, and the reason is logged once at debug
// level.

#include <memory>

#include "central/bluez/bluez_client.hpp"
#include "central/central.hpp"

namespace central::bluez {

class BluezCentral final : public Central {
 public:
  // Touches nothing yet: the system bus is opened, off the event loop, by the
  // first operation, which waits for it at most `timing.bus_ready`.
  explicit BluezCentral(rt::Executor ex, BluezTiming timing = {});

  rt::Task<rt::Result<std::vector<AdapterPtr>>> adapters() override;
  std::optional<std::string> unavailable_reason() const override { return client_->unavailable_reason(); }

 private:
  std::shared_ptr<BluezClient> client_;
};

}  // namespace central::bluez
