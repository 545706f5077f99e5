#pragma once
// One entry of a scan result, and the kinds of device it can be.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trainer::ble {

// Kind names, in their fixed order.
inline constexpr std::string_view kind_trainer = "trainer";
inline constexpr std::string_view kind_power = "power";
inline constexpr std::string_view kind_cadence = "cadence";
inline constexpr std::string_view kind_heart_rate = "heart_rate";

struct DeviceInfo {
  std::string id;    // address text, e.g. C4:DE:11:22:33:44
  std::string name;  // advertised local name, empty when none
  std::optional<std::int16_t> rssi;
  std::vector<std::string_view> kinds;  // non-empty, in kind order

  friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};

}  // namespace trainer::ble
