#pragma once
// What a trace says of a ride, for a bug report and for the doctor: per
// device its notification rate and the gaps in it, per control write its
// time to acknowledgement and to the trainer's answer, every error with its
// time, and the trainer's control losses and resets. Pure: lines in,
// figures out.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/result.hpp"

namespace spokewire::diagnosis {

// A silence longer than this in a device's notifications is a gap.
inline constexpr std::int64_t gap_ms = 1000;

struct Gap {
  std::int64_t at_ms;  // the last notification before it
  std::int64_t length_ms;
};

struct DeviceActivity {
  std::string address;
  std::string name;
  std::optional<std::int16_t> rssi;
  int connects = 0;
  int connect_failures = 0;
  std::int64_t notifications = 0;
  std::int64_t connected_ms = 0;  // time spent connected while notifying, for the rate
  std::vector<Gap> gaps;
  std::vector<std::int64_t> link_losses;  // when its link ended without the bridge asking
};

struct Spread {
  std::int64_t p50 = 0;
  std::int64_t p99 = 0;
  std::int64_t max = 0;
  std::size_t count = 0;
};

struct TimedText {
  std::int64_t ms;
  std::string text;
};

struct Timeline {
  nlohmann::json header;
  std::int64_t last_ms = 0;
  std::size_t events = 0;
  std::vector<DeviceActivity> devices;
  Spread ack_ms;     // control writes: from the write to its acknowledgement
  Spread answer_ms;  // control writes: from the write to the trainer's answer
  std::vector<TimedText> errors;
  std::vector<TimedText> control_losses;  // the trainer took control away (address)
  std::vector<TimedText> resets;          // the trainer reset itself (address)
  std::optional<std::int64_t> game_connected_ms;  // the last game's connection, while it lasts
  std::optional<std::int64_t> game_last_message_ms;
  int games_now = 0;
  int pages_now = 0;  // the bridge's own status pages, which are no game
  // A report's own (docs/trace.md): the running bridge's doctor and its log when the report was saved.
  std::vector<nlohmann::json> saved_findings;  // {"check","level","text","fix"}
  std::vector<nlohmann::json> saved_log;       // {"time","level","target","text"}
};

// The lines of a trace, its header first.
rt::Result<Timeline> read_timeline(const std::vector<std::string>& lines);
rt::Result<Timeline> load_timeline(const std::string& path);

// The notifications a second of a device over its connected time.
double rate_hz(const DeviceActivity& device);

}  // namespace spokewire::diagnosis
