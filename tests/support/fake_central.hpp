#pragma once
// A central with at most one adapter that already knows a fixed list of
// peripherals, so lookups find them without scanning.

#include <memory>
#include <utility>
#include <vector>

#include "central/central.hpp"

namespace test {

class FakeAdapter : public central::Adapter {
 public:
  explicit FakeAdapter(std::vector<central::PeripheralPtr> peripherals) : peripherals_(std::move(peripherals)) {}

  rt::Task<rt::Status> start_scan(std::vector<central::Uuid>) override { co_return rt::Status{}; }
  rt::Task<rt::Status> stop_scan() override { co_return rt::Status{}; }
  rt::Task<rt::Result<std::vector<central::PeripheralPtr>>> peripherals() override { co_return peripherals_; }

 private:
  std::vector<central::PeripheralPtr> peripherals_;
};

class FakeCentral : public central::Central {
 public:
  FakeCentral() = default;  // no adapter at all
  explicit FakeCentral(std::vector<central::PeripheralPtr> known)
      : adapters_{std::make_shared<FakeAdapter>(std::move(known))} {}

  rt::Task<rt::Result<std::vector<central::AdapterPtr>>> adapters() override { co_return adapters_; }

 private:
  std::vector<central::AdapterPtr> adapters_;
};

}  // namespace test
