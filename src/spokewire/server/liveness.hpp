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
  rt::Clock::duration ping_interval = rt::limits::game_ping_interval;
  rt::Clock::duration pong_wait = std::chrono::seconds(1);
};

Liveness judge(const LivenessReading& reading, rt::Clock::time_point now, LivenessRules rules = {});

// The earliest time the verdict can change with nothing else happening.
rt::Clock::time_point next_judgement(const LivenessReading& reading, LivenessRules rules = {});

// When a game pinged at `now` is pinged again: the interval later, put off to
// the clock's next whole second, so that the games' pings share the bridge's
// wake-ups (500 games pinged each on its own beat woke it 67 times a second).
rt::Clock::time_point next_ping(rt::Clock::time_point now, LivenessRules rules = {});

// When to look again after the ping due at `ping_at` went out: a second
// later, when the pongs of every game pinged with it have come, in one
// wake-up for them all. A game's silence deadline taken before its pong
// came (30 s after it connected, each game at its own moment) is then past
// the next ping; an earlier deadline stays.
rt::Clock::time_point look_after_ping(rt::Clock::time_point ping_at, const LivenessReading& reading,
                                      LivenessRules rules = {});

}  // namespace spokewire
