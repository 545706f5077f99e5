#pragma once
// The central as the bridge sees it when the trace is on: every call goes to
// the backend's central unchanged, and what crosses is recorded. One wrapper
// per backend peripheral, so the bridge keeps comparing the same objects.

#include <map>
#include <memory>
#include <optional>

#include "central/central.hpp"
#include "central/trace/recorder.hpp"
#include "central/trace/traced_peripheral.hpp"

namespace central::trace {

class TracedAdapter final : public Adapter {
 public:
  TracedAdapter(AdapterPtr inner, RecorderPtr recorder) : inner_(std::move(inner)), recorder_(std::move(recorder)) {}

  rt::Task<rt::Status> start_scan(std::vector<Uuid> service_filter) override;
  rt::Task<rt::Status> stop_scan() override;
  rt::Task<rt::Result<std::vector<PeripheralPtr>>> peripherals() override;

  const AdapterPtr& inner() const { return inner_; }

 private:
  std::shared_ptr<TracedPeripheral> wrapper_of(const PeripheralPtr& peripheral);

  AdapterPtr inner_;
  RecorderPtr recorder_;
  std::map<const Peripheral*, std::weak_ptr<TracedPeripheral>> wrappers_;
};

class TracedCentral final : public Central {
 public:
  TracedCentral(std::shared_ptr<Central> inner, RecorderPtr recorder)
      : inner_(std::move(inner)), recorder_(std::move(recorder)) {}

  rt::Task<rt::Result<std::vector<AdapterPtr>>> adapters() override;
  std::optional<std::string> unavailable_reason() const override { return inner_->unavailable_reason(); }

 private:
  std::shared_ptr<Central> inner_;
  RecorderPtr recorder_;
  std::map<const Adapter*, std::shared_ptr<TracedAdapter>> wrappers_;
  std::optional<nlohmann::json> last_;  // what the last look found
};

}  // namespace central::trace
