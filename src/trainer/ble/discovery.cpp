#include "trainer/ble/discovery.hpp"

#include <algorithm>
#include <limits>

#include "runtime/asio.hpp"
#include "trainer/ble/text_case.hpp"

namespace trainer::ble {
namespace {

bool offers(const std::vector<central::Uuid>& services, const central::Uuid& service) {
  return std::find(services.begin(), services.end(), service) != services.end();
}

rt::Task<void> sleep_for(std::chrono::milliseconds duration) {
  rt::asio::steady_timer timer(co_await rt::asio::this_coro::executor, duration);
  co_await timer.async_wait(rt::use_nothrow);
}

bool matches(const central::PeripheralProperties& props, std::string_view lowered_query) {
  if (to_lower(props.address) == lowered_query) return true;
  const auto name = to_lower(props.local_name.value_or(""));
  return !lowered_query.empty() && name.find(lowered_query) != std::string::npos;
}

// Scanning is stopped on every way out, a failed lookup included, so that it
// is never left running. A failure to stop is of no use to the caller.
rt::Task<rt::Result<central::PeripheralPtr>> find_while_scanning(central::Adapter& adapter, std::string_view query,
                                                                 LookupTiming timing) {
  const auto deadline = rt::Clock::now() + timing.window;
  rt::Result<central::PeripheralPtr> found = central::PeripheralPtr{};
  while (found && !*found && rt::Clock::now() < deadline) {
    co_await sleep_for(timing.poll);
    found = co_await find(adapter, query);
  }
  (void)co_await adapter.stop_scan();
  co_return found;
}

// Devices without a signal strength sort after every device with one.
std::int16_t signal_key(const DeviceInfo& d) { return d.rssi.value_or(std::numeric_limits<std::int16_t>::min()); }

rt::Task<rt::Result<std::vector<DeviceInfo>>> list_devices(central::Adapter& adapter) {
  auto peripherals = co_await adapter.peripherals();
  if (!peripherals) co_return peripherals.error();
  std::vector<DeviceInfo> devices;
  for (const auto& peripheral : *peripherals) {
    auto props = co_await peripheral->properties();
    if (!props) co_return props.error();
    if (!*props) continue;
    const auto& p = **props;
    auto kinds = kinds_of(p.local_name.value_or(""), p.services);
    if (kinds.empty()) continue;
    devices.push_back(DeviceInfo{p.address, p.local_name.value_or(""), p.rssi, std::move(kinds)});
  }
  co_return devices;
}

}  // namespace

rt::Task<rt::Result<central::AdapterPtr>> adapter(central::Central& central) {
  auto adapters = co_await central.adapters();
  if (!adapters) co_return adapters.error();
  if (adapters->empty()) co_return rt::Error("no Bluetooth adapter found");
  co_return adapters->front();
}

std::vector<std::string_view> kinds_of(std::string_view name, const std::vector<central::Uuid>& services) {
  namespace ids = central::uuids;
  const bool trainer = offers(services, ids::fitness_machine_service) ||
                       to_upper(name).find("KICKR") != std::string::npos;
  const bool power = offers(services, ids::cycling_power_service);
  const bool cadence = offers(services, ids::cycling_speed_cadence_service);
  std::vector<std::string_view> kinds;
  if (trainer) kinds.push_back(kind_trainer);
  if (power || trainer) kinds.push_back(kind_power);
  if (cadence || power || trainer) kinds.push_back(kind_cadence);
  if (offers(services, ids::heart_rate_service)) kinds.push_back(kind_heart_rate);
  return kinds;
}

rt::Task<rt::Result<central::PeripheralPtr>> find(central::Adapter& adapter, std::string_view query) {
  const auto lowered = to_lower(query);
  auto peripherals = co_await adapter.peripherals();
  if (!peripherals) co_return peripherals.error();
  for (const auto& peripheral : *peripherals) {
    auto props = co_await peripheral->properties();
    if (!props) co_return props.error();
    if (*props && matches(**props, lowered)) co_return peripheral;
  }
  co_return central::PeripheralPtr{};
}

rt::Task<rt::Result<FoundDevice>> find_or_scan(central::Central& central, std::string query, LookupTiming timing) {
  auto chosen = co_await adapter(central);
  if (!chosen) co_return chosen.error();
  auto& a = **chosen;
  auto guard = co_await central.scan_lock().lock();

  auto found = co_await find(a, query);
  if (!found) co_return found.error();
  if (!*found) {
    if (auto started = co_await a.start_scan({}); !started) co_return started.error();
    found = co_await find_while_scanning(a, query, timing);
    if (!found) co_return found.error();
    if (!*found) co_return rt::Error("device '" + query + "' not found");
  }

  auto props = co_await (*found)->properties();
  if (!props) co_return props.error();
  auto name = *props && (*props)->local_name ? *(*props)->local_name : query;
  auto address = *props ? (*props)->address : query;
  co_return FoundDevice{*found, std::move(name), std::move(address)};
}

rt::Task<rt::Result<std::vector<DeviceInfo>>> scan(central::Central& central, std::chrono::milliseconds duration) {
  auto guard = co_await central.scan_lock().lock();
  auto chosen = co_await adapter(central);
  if (!chosen) co_return chosen.error();
  auto& a = **chosen;

  if (auto started = co_await a.start_scan({}); !started) co_return started.error();
  co_await sleep_for(duration);
  (void)co_await a.stop_scan();

  auto devices = co_await list_devices(a);
  if (!devices) co_return devices;
  std::stable_sort(devices->begin(), devices->end(), [](const DeviceInfo& x, const DeviceInfo& y) {
    return signal_key(x) > signal_key(y);
  });
  co_return devices;
}

}  // namespace trainer::ble
