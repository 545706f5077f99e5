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

  rt::Task<rt::Status> start_scan(std::vector<central::Uuid>) override;
  rt::Task<rt::Status> stop_scan() override;
  rt::Task<rt::Result<std::vector<central::PeripheralPtr>>> peripherals() override;

 private:
  std::vector<central::PeripheralPtr> peripherals_;
};

class FakeCentral : public central::Central {
 public:
  FakeCentral() = default;  // no adapter at all
  explicit FakeCentral(std::vector<central::PeripheralPtr> known)
      : adapters_{std::make_shared<FakeAdapter>(std::move(known))} {}

  rt::Task<rt::Result<std::vector<central::AdapterPtr>>> adapters() override;

 private:
  std::vector<central::AdapterPtr> adapters_;
};

}  // namespace test
