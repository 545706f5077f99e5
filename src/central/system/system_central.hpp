#pragma once
// The platform's own Bluetooth LE central where no backend exists for the
// platform (Linux has bluez/, Windows winrt/): it lists no adapter, so every
// scan and lookup fails with "no Bluetooth adapter found".

#include "central/central.hpp"

namespace central::system {

class SystemCentral final : public Central {
 public:
  rt::Task<rt::Result<std::vector<AdapterPtr>>> adapters() override;
};

}  // namespace central::system
