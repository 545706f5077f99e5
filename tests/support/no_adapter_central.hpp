#pragma once
// A Bluetooth central without adapters: every scan fails with "no Bluetooth
// adapter found". A gated one lists its adapters only once the gate fires,
// so a test can hold a scan in flight.

#include <optional>
#include <utility>
#include <vector>

#include "central/central.hpp"
#include "runtime/oneshot.hpp"

namespace test {

class NoAdapterCentral final : public central::Central {
 public:
  NoAdapterCentral() = default;
  explicit NoAdapterCentral(rt::OneshotReceiver gate) : gate_(std::move(gate)) {}

  rt::Task<rt::Result<std::vector<central::AdapterPtr>>> adapters() override;

 private:
  std::optional<rt::OneshotReceiver> gate_;
};

}  // namespace test
