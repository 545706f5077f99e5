#pragma once
// Whether a connected game still answers: the bridge pings it every 15 s,
// and every WebSocket library answers a ping by itself. Pure: the session
// reads the times from its connection and writer and gives the time now.

#include <optional>

#include "runtime/asio.hpp"
#include "runtime/limits.hpp"

namespace spokewire {

struct LivenessReading {
  rt::Clock::time_point heard_at;                           // the game's last byte
  std::optional<rt::Clock::time_point> unfinished_since;    // a frame begun and not complete
  std::optional<rt::Clock::time_point> writing_since;       // a write the socket has not taken
};

enum class Liveness { answering, silent, frame_unfinished, writer_stalled };

struct LivenessRules {
  rt::Clock::duration silence = rt::limits::game_silence;
};

Liveness judge(const LivenessReading& reading, rt::Clock::time_point now, LivenessRules rules = {});

// The earliest time the verdict can change with nothing else happening.
rt::Clock::time_point next_judgement(const LivenessReading& reading, LivenessRules rules = {});

}  // namespace spokewire
