#include "spokewire/server/liveness.hpp"

#include <algorithm>
#include <chrono>

namespace spokewire {

Liveness judge(const LivenessReading& reading, rt::Clock::time_point now, LivenessRules rules) {
  if (reading.writing_since && now - *reading.writing_since >= rules.silence) return Liveness::writer_stalled;
  if (reading.unfinished_since && now - *reading.unfinished_since >= rules.silence) return Liveness::frame_unfinished;
  if (now - reading.heard_at >= rules.silence) return Liveness::silent;
  return Liveness::answering;
}

rt::Clock::time_point next_judgement(const LivenessReading& reading, LivenessRules rules) {
  auto at = reading.heard_at + rules.silence;
  if (reading.unfinished_since) at = std::min(at, *reading.unfinished_since + rules.silence);
  if (reading.writing_since) at = std::min(at, *reading.writing_since + rules.silence);
  return at;
}

rt::Clock::time_point next_ping(rt::Clock::time_point now, LivenessRules rules) {
  return std::chrono::ceil<std::chrono::seconds>(now + rules.ping_interval);
}

rt::Clock::time_point look_after_ping(rt::Clock::time_point ping_at, const LivenessReading& reading,
                                      LivenessRules rules) {
  return std::min(ping_at + rules.pong_wait, next_judgement(reading, rules));
}

}  // namespace spokewire
