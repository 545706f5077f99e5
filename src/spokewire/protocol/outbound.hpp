#pragma once
// The messages the bridge sends to the game: "telemetry", "scan_result",
// "error" and, to a game that asked with "watch_log", "log". Each is one compact JSON text whose object members are written
// in ascending byte order of their keys, at every level. Building never fails.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trainer/ble/device_info.hpp"
#include "trainer/model/telemetry.hpp"

namespace spokewire {

// One quantity's source as the telemetry reports it.
struct SourceEntry {
  std::string source;  // the game's source text, as last sent (or its default)
  std::string device;  // display name of the supplying device, empty when none
  bool connected = false;

  friend bool operator==(const SourceEntry&, const SourceEntry&) = default;
};

struct SourceEntries {
  SourceEntry power{"trainer", "", false};
  SourceEntry cadence{"auto", "", false};
  SourceEntry heart_rate{"none", "", false};

  friend bool operator==(const SourceEntries&, const SourceEntries&) = default;
};

// Everything one "telemetry" message says. The trainer record's own power and
// cadence never reach the wire: the chosen values replace them.
struct TelemetryFrame {
  trainer::Telemetry trainer;        // the default record when no trainer runs
  std::optional<float> power;        // chosen power, W; absent is written 0
  std::optional<float> cadence;      // chosen cadence, rpm; absent is written 0.0
  std::optional<float> heart_rate;   // chosen heart rate, bpm; absent is written 0
  bool has_power = false;            // the chosen power source is connected
  std::int32_t erg_adjust_w = 0;     // power-match correction in force, W
  SourceEntries sources;
};

std::string telemetry_text(const TelemetryFrame& frame);

// The answer to one scan, devices in the order given.
std::string scan_result_text(const std::vector<trainer::ble::DeviceInfo>& devices);

std::string error_text(std::string_view message);

// One of the bridge's warning or error lines: `time` in UTC, `level` "warn" or
// "error", `target` the emitting module.
struct LogLine {
  std::string_view time;
  std::string_view level;
  std::string_view target;
  std::string_view message;
};

std::string log_text(const LogLine& line);

}  // namespace spokewire
