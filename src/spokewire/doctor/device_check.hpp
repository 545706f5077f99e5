#pragma once
// The chosen trainer as a scan finds it: seen or not, its signal, and
// whether another app holds it already. Pure: what the scan found in, the
// findings out.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "spokewire/doctor/finding.hpp"

namespace spokewire::doctor {

// Below this the link drops and notifications go missing.
inline constexpr std::int16_t weak_signal_dbm = -80;

struct SeenDevice {
  std::string address;
  std::string name;
  std::optional<std::int16_t> rssi;
  bool connected = false;  // the system has it connected before the bridge did
};

// `wanted` as --device gives it: an address or a fragment of the name.
Findings device_findings(const std::optional<std::string>& wanted, const std::vector<SeenDevice>& seen,
                         int scan_seconds);

// Whether `device` is the one `wanted` names: its address in any letter
// case, or a part of its name in any letter case.
bool names_device(const std::string& wanted, const SeenDevice& device);

}  // namespace spokewire::doctor
