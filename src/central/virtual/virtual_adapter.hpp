#pragma once
// The adapter of the virtual world. Devices that are not known at start
// appear once scanning has run long enough in total; what it has seen stays
// known. Its scanning state is visible so tests can check it was stopped.

#include <memory>
#include <vector>

#include "central/central.hpp"
#include "central/virtual/virtual_peripheral.hpp"

namespace central::virt {

class VirtualAdapter final : public Adapter {
 public:
  explicit VirtualAdapter(std::vector<std::shared_ptr<VirtualPeripheral>> devices);

  rt::Task<rt::Status> start_scan(std::vector<Uuid> service_filter) override;
  rt::Task<rt::Status> stop_scan() override;
  rt::Task<rt::Result<std::vector<PeripheralPtr>>> peripherals() override;

  bool scanning() const { return scanning_; }
  int scans_started() const { return scans_started_; }
  // Scanning time so far, over every scan.
  rt::Clock::duration scanned() const;

 private:
  std::vector<std::shared_ptr<VirtualPeripheral>> devices_;
  bool scanning_ = false;
  int scans_started_ = 0;
  rt::Clock::time_point scan_started_at_;
  rt::Clock::duration scanned_before_{};  // by scans that have ended
};

}  // namespace central::virt
