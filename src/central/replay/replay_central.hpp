#pragma once
// SPOKEWIRE_BLE=replay:FILE: the adapter and devices of a recorded trace,
// served again (see replay_peripheral.hpp). Every recorded device is known
// from the start; scanning changes nothing.

#include <memory>
#include <vector>

#include "central/central.hpp"
#include "central/replay/recording.hpp"
#include "central/replay/replay_peripheral.hpp"

namespace central::replay {

class ReplayAdapter final : public Adapter {
 public:
  explicit ReplayAdapter(std::vector<PeripheralPtr> devices) : devices_(std::move(devices)) {}

  rt::Task<rt::Status> start_scan(std::vector<Uuid>) override { co_return rt::Status{}; }
  rt::Task<rt::Status> stop_scan() override { co_return rt::Status{}; }
  rt::Task<rt::Result<std::vector<PeripheralPtr>>> peripherals() override { co_return devices_; }

 private:
  std::vector<PeripheralPtr> devices_;
};

class ReplayCentral final : public Central {
 public:
  ReplayCentral(rt::Executor ex, Recording recording);

  rt::Task<rt::Result<std::vector<AdapterPtr>>> adapters() override;

 private:
  bool has_adapter_;
  std::shared_ptr<ReplayAdapter> adapter_;
};

}  // namespace central::replay
