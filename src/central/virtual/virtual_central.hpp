#pragma once
// The central of a virtual world: one adapter (or none) and the devices of a
// world file, with the behaviour of their models. Timers run on the given
// executor.

#include <memory>
#include <string_view>

#include "central/central.hpp"
#include "central/virtual/virtual_adapter.hpp"
#include "central/virtual/virtual_peripheral.hpp"
#include "central/virtual/world_description.hpp"

namespace central::virt {

class VirtualCentral final : public Central {
 public:
  VirtualCentral(rt::Executor ex, const WorldDescription& world);

  rt::Task<rt::Result<std::vector<AdapterPtr>>> adapters() override;

  // The world's adapter, present even when the platform is said to list none.
  VirtualAdapter& adapter() { return *adapter_; }
  // A device by its upper-case address; null when the world has none.
  std::shared_ptr<VirtualPeripheral> device(std::string_view address) const;

 private:
  bool has_adapter_;
  std::vector<std::shared_ptr<VirtualPeripheral>> devices_;
  std::shared_ptr<VirtualAdapter> adapter_;
};

}  // namespace central::virt
