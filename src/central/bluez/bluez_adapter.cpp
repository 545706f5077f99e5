#include "central/bluez/bluez_adapter.hpp"

#include <sdbus-c++/Types.h>

#include <map>

#include "central/bluez/bluez_client.hpp"
#include "central/bluez/bluez_names.hpp"
#include "central/bluez/bluez_peripheral.hpp"

namespace central::bluez {

BluezAdapter::BluezAdapter(std::shared_ptr<BluezClient> client, std::string path)
    : client_(std::move(client)), path_(std::move(path)) {}

rt::Task<rt::Status> BluezAdapter::start_scan(std::vector<Uuid> service_filter) {
  std::vector<std::string> uuids;
  for (const auto& uuid : service_filter) uuids.push_back(uuid.to_string());
  const std::map<std::string, sdbus::Variant> filter{{"UUIDs", sdbus::Variant(uuids)},
                                                     {"Transport", sdbus::Variant(std::string("le"))}};
  auto& bus = client_->bus();
  auto filtered = co_await bus.call(path_, names::adapter, "SetDiscoveryFilter", client_->timing().call, filter);
  if (!filtered.ok()) co_return filtered.error();
  auto started = co_await bus.call(path_, names::adapter, "StartDiscovery", client_->timing().call);
  // BlueZ keeps one discovery per client: "in progress" means this bridge's
  // own discovery still runs (a lookup that failed midway leaves it on).
  if (!started.ok() && !started.failure().is(names::in_progress)) co_return started.error();
  client_->discovery_started(path_);
  co_return rt::Status{};
}

rt::Task<rt::Status> BluezAdapter::stop_scan() {
  client_->discovery_stopped(path_);
  auto stopped = co_await client_->bus().call(path_, names::adapter, "StopDiscovery", client_->timing().call);
  if (!stopped.ok()) co_return stopped.error();
  co_return rt::Status{};
}

rt::Task<rt::Result<std::vector<PeripheralPtr>>> BluezAdapter::peripherals() {
  auto current = co_await client_->ensure_current();
  if (!current) co_return current.error();
  std::vector<PeripheralPtr> list;
  for (const auto& path : client_->objects().paths_with(names::device, path_)) {
    if (client_->present(path)) list.push_back(std::make_shared<BluezPeripheral>(client_->link(path)));
  }
  co_return list;
}

}  // namespace central::bluez
