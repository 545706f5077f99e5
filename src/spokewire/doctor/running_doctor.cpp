#include "spokewire/doctor/running_doctor.hpp"

#include "spokewire/doctor/adapter_lookup.hpp"
#include "spokewire/doctor/port_check.hpp"
#include "spokewire/doctor/ride_check.hpp"

namespace spokewire::doctor {

rt::Task<Findings> running_bridge_findings(central::Central& central, const central::trace::Recorder& trace,
                                           std::uint16_t port) {
  auto findings = bluetooth_findings((co_await look_up_adapters(central)).facts);
  findings.push_back(listening_finding(port));
  auto ride = recent_ride_findings(trace);
  findings.insert(findings.end(), ride.begin(), ride.end());
  co_return findings;
}

}  // namespace spokewire::doctor
