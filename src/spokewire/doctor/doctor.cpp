#include "spokewire/doctor/doctor.hpp"

#include <chrono>

#include "central/central_setting.hpp"
#include "runtime/asio.hpp"
#include "runtime/log.hpp"
#include "spokewire/doctor/adapter_lookup.hpp"
#include "spokewire/doctor/device_check.hpp"
#include "spokewire/doctor/port_check.hpp"

namespace spokewire::doctor {
namespace {

// Long enough for a trainer that advertises once a second to be heard a few times.
constexpr int scan_seconds = 4;

rt::Task<void> pause(std::chrono::seconds length) {
  rt::asio::steady_timer timer(co_await rt::asio::this_coro::executor, length);
  (void)co_await timer.async_wait(rt::use_nothrow);
}

rt::Task<rt::Result<std::vector<SeenDevice>>> scan(central::Adapter& adapter) {
  if (auto started = co_await adapter.start_scan({}); !started) co_return started.error().context("scan failed");
  co_await pause(std::chrono::seconds(scan_seconds));
  auto found = co_await adapter.peripherals();
  std::vector<SeenDevice> seen;
  if (found) {
    for (const auto& peripheral : found.value()) {
      auto properties = co_await peripheral->properties();
      if (!properties || !*properties) continue;
      const auto& p = **properties;
      auto connected = co_await peripheral->is_connected();
      seen.push_back({p.address, p.local_name.value_or(""), p.rssi, connected && connected.value()});
    }
  }
  (void)co_await adapter.stop_scan();
  if (!found) co_return found.error().context("scan failed");
  co_return seen;
}

rt::Task<Findings> check_bluetooth_and_devices(const Args& args, std::shared_ptr<central::Central> central) {
  auto lookup = co_await look_up_adapters(*central);
  auto findings = bluetooth_findings(lookup.facts);
  if (lookup.adapters.empty()) {
    if (args.device) {
      findings.push_back({"device", Level::problem, "The trainer '" + *args.device + "' cannot be looked for without Bluetooth.",
                          "see above"});
    }
    co_return findings;
  }
  auto seen = co_await scan(*lookup.adapters.front());
  if (!seen) {
    findings.push_back({"device", Level::problem, seen.error().chain() + ".", "restart the Bluetooth service"});
    co_return findings;
  }
  auto devices = device_findings(args.device, seen.value(), scan_seconds);
  findings.insert(findings.end(), devices.begin(), devices.end());
  co_return findings;
}

Findings gather(const Args& args) {
  rt::asio::io_context io;
  Findings findings;
  auto central = central::from_environment(io.get_executor());
  if (!central) {
    findings.push_back({"bluetooth", Level::problem, central.error().chain() + ".",
                        "unset SPOKEWIRE_BLE, or set it to system, virtual:PATH or replay:PATH"});
  } else {
    rt::asio::co_spawn(io, check_bluetooth_and_devices(args, central.value()),
                       [&](std::exception_ptr thrown, Findings found) {
                         if (thrown) found.push_back({"bluetooth", Level::problem, "The check of Bluetooth failed.", ""});
                         findings = std::move(found);
                         io.stop();
                       });
    io.run();
  }
  const auto failure = bind_failure(args.port);
  findings.push_back(port_finding(args.port, failure, failure ? port_holder(args.port) : std::nullopt));
  return findings;
}

}  // namespace

int run_doctor(const Args& args, std::ostream& out) {
  // The findings say what matters, in one screen; the backends' log lines
  // would only push them off it (and break the JSON).
  rt::log::set_filter("off");
  const auto findings = gather(args);
  if (args.json) {
    out << findings_json(findings).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  } else {
    out << "spokewire doctor\n" << findings_text(findings);
  }
  return exit_status(findings);
}

}  // namespace spokewire::doctor
