#pragma once
// A trace read back as the devices it recorded: for each device what it
// advertised and, for each connection the bridge made, what the device did
// on it. Only the central's events count; the game link's are left to the
// game that replays them.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "central/central.hpp"
#include "runtime/result.hpp"

namespace central::replay {

struct RecordedWrite {
  std::vector<std::uint8_t> value;
  std::optional<std::string> error;  // the write's failure, else it was taken
  std::chrono::milliseconds ack{0};
};

struct TimedNotification {
  std::chrono::milliseconds at{0};  // after the connect, or after the write it answers
  Notification notification;
};

// A write and the notifications that answered it, each at its delay after
// the write was acknowledged: the replay sends them after the replayed
// write, wherever in time the bridge makes it.
struct Exchange {
  RecordedWrite write;
  std::vector<TimedNotification> answers;
};

// One connection: its outcome, and what happened on it, in order.
struct Episode {
  std::optional<std::string> connect_error;
  std::optional<std::string> discover_error;
  std::vector<Uuid> characteristics;
  std::map<Uuid, std::string> subscribe_errors;
  std::optional<std::string> notifications_error;
  std::vector<TimedNotification> notifications;  // at their offset from the connect
  std::map<Uuid, std::deque<Exchange>> exchanges;  // per characteristic, in order
  std::map<Uuid, std::deque<rt::Result<std::vector<std::uint8_t>>>> reads;
  std::optional<std::chrono::milliseconds> link_lost;  // the device's stream ended then
};

struct RecordedDevice {
  PeripheralProperties properties;
  std::vector<Episode> episodes;
};

struct Recording {
  bool adapter = true;
  std::vector<RecordedDevice> devices;  // in the order first seen
};

// Reads a trace's lines; an unreadable line or a file that is not a trace is an error.
rt::Result<Recording> read_recording(const std::vector<std::string>& lines);
rt::Result<Recording> load_recording(const std::string& path);

}  // namespace central::replay
