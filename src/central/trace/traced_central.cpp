#include "central/trace/traced_central.hpp"

#include <algorithm>

namespace central::trace {
namespace {

nlohmann::json outcome_fields(const rt::Status& outcome) {
  nlohmann::json fields{{"ok", outcome.ok()}};
  if (!outcome) fields["error"] = outcome.error().chain();
  return fields;
}

}  // namespace

rt::Task<rt::Status> TracedAdapter::start_scan(std::vector<Uuid> service_filter) {
  auto outcome = co_await inner_->start_scan(std::move(service_filter));
  recorder_->record("scan_start", outcome_fields(outcome));
  co_return outcome;
}

rt::Task<rt::Status> TracedAdapter::stop_scan() {
  auto outcome = co_await inner_->stop_scan();
  recorder_->record("scan_stop", outcome_fields(outcome));
  co_return outcome;
}

std::shared_ptr<TracedPeripheral> TracedAdapter::wrapper_of(const PeripheralPtr& peripheral) {
  std::erase_if(wrappers_, [](const auto& entry) { return entry.second.expired(); });
  auto& slot = wrappers_[peripheral.get()];
  auto wrapper = slot.lock();
  if (!wrapper) {
    wrapper = std::make_shared<TracedPeripheral>(peripheral, recorder_);
    slot = wrapper;
  }
  return wrapper;
}

// Advertisements are recorded as the bridge reads each device's properties.
rt::Task<rt::Result<std::vector<PeripheralPtr>>> TracedAdapter::peripherals() {
  auto found = co_await inner_->peripherals();
  if (!found) {
    recorder_->record("peripherals", outcome_fields(found.error()));
    co_return found;
  }
  std::vector<PeripheralPtr> wrapped;
  wrapped.reserve(found->size());
  for (const auto& peripheral : found.value()) wrapped.push_back(wrapper_of(peripheral));
  co_return wrapped;
}

// The bridge looks every few seconds: recorded when the answer changes.
rt::Task<rt::Result<std::vector<AdapterPtr>>> TracedCentral::adapters() {
  auto found = co_await inner_->adapters();
  nlohmann::json seen = found ? nlohmann::json{{"ok", true}, {"count", found->size()}}
                              : outcome_fields(found.error());
  if (!last_ || *last_ != seen) {
    last_ = seen;
    recorder_->record("adapters", std::move(seen));
  }
  if (!found) co_return found;
  std::vector<AdapterPtr> wrapped;
  for (const auto& adapter : found.value()) {
    auto& wrapper = wrappers_[adapter.get()];
    if (!wrapper) wrapper = std::make_shared<TracedAdapter>(adapter, recorder_);
    wrapped.push_back(wrapper);
  }
  co_return wrapped;
}

}  // namespace central::trace
