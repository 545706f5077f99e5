#include "central/virtual/virtual_adapter.hpp"

#include "runtime/log.hpp"

namespace central::virt {

VirtualAdapter::VirtualAdapter(std::vector<std::shared_ptr<VirtualPeripheral>> devices)
    : devices_(std::move(devices)) {}

// The filter is not applied: the bridge always scans for every device.
rt::Task<rt::Status> VirtualAdapter::start_scan(std::vector<Uuid>) {
  ++scans_started_;
  if (!scanning_) {
    scanning_ = true;
    scan_started_at_ = rt::Clock::now();
  }
  rt::log::debug(rt::log::trainer_virtual, "virtual scan started");
  co_return rt::Status{};
}

rt::Task<rt::Status> VirtualAdapter::stop_scan() {
  if (scanning_) {
    scanned_before_ += rt::Clock::now() - scan_started_at_;
    scanning_ = false;
    rt::log::debug(rt::log::trainer_virtual, "virtual scan stopped");
  }
  co_return rt::Status{};
}

rt::Clock::duration VirtualAdapter::scanned() const {
  return scanned_before_ + (scanning_ ? rt::Clock::now() - scan_started_at_ : rt::Clock::duration{});
}

rt::Task<rt::Result<std::vector<PeripheralPtr>>> VirtualAdapter::peripherals() {
  const auto so_far = scanned();
  std::vector<PeripheralPtr> known;
  for (const auto& device : devices_) {
    if (device->description().known_at_start || so_far >= device->description().appears_after) known.push_back(device);
  }
  co_return known;
}

}  // namespace central::virt
