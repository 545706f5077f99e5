#pragma once
// A rider's trace read as a fixed schedule for the control simulator: the
// game's targets and weights, the trainer's status notifications and its
// link's losses at their offsets, and for each control write of the trace
// how the trainer dealt with it (acknowledged or failed, answered with what
// and how late, echoed or not). The trainer is the device the bridge wrote
// control requests to (FTMS or Wahoo control point).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "runtime/result.hpp"
#include "session_adapter.hpp"
#include "trainer/model/control_protocol.hpp"
#include "trainer/model/mode.hpp"

namespace control_sim {

// One control write of the trace and the trainer's reaction to it.
struct TracedWrite {
  std::int64_t at_ms = 0;  // offset of the write in the trace
  int connection = 0;      // the trace's connection it was made on, from 1
  std::vector<std::uint8_t> written;
  std::optional<std::string> error;  // the write failed with this text
  std::int64_t ack_ms = 0;           // from the write to its acknowledgement (or failure)
  std::optional<std::vector<std::uint8_t>> answer;  // the control point's answer; none: never answered
  std::int64_t answer_ms = 0;                       // from the write to the answer
  std::optional<std::int64_t> echo_ms;  // the trainer's status echoed the write this long after it
  friend bool operator==(const TracedWrite&, const TracedWrite&) = default;
};

// Something that happens at its offset, whatever the bridge does.
struct TracedEvent {
  enum class Kind : std::uint8_t { game_mode, game_weight, status, link_lost, link_back };
  Kind kind = Kind::game_mode;
  std::int64_t at_ms = 0;
  trainer::Mode mode{};                // game_mode
  float weight_kg = 0.0f;              // game_weight
  std::vector<std::uint8_t> status{};  // status: a Fitness Machine Status the bridge did not cause
  friend bool operator==(const TracedEvent&, const TracedEvent&) = default;
};

struct TraceSchedule {
  std::string trainer;  // the trainer's address
  trainer::ControlProtocol protocol = trainer::ControlProtocol::Ftms;
  SessionCapabilities capabilities;  // as read at the trainer's first connection
  std::vector<TracedEvent> events;   // in time order
  std::map<std::uint8_t, std::vector<TracedWrite>> writes;  // by opcode, in time order
  std::int64_t end_ms = 0;  // the trace's last line
};

// The status opcode with which an FTMS trainer echoes a write of `opcode`,
// if it echoes it at all.
std::optional<std::uint8_t> ftms_echo_opcode(std::uint8_t opcode);

// A trainer's status within this long after a write of its kind is the
// trainer's echo of that write, not another app's doing.
inline constexpr std::int64_t echo_window_ms = 3000;

// Reads a trace's lines (the first is the header); an error for a file that
// is not a trace, an unreadable line, or a trace without control writes.
rt::Result<TraceSchedule> read_trace_schedule(const std::vector<std::string>& lines);
rt::Result<TraceSchedule> load_trace_schedule(const std::string& path);

}  // namespace control_sim
