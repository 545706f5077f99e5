#include "spokewire/server/liveness.hpp"

#include <algorithm>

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

}  // namespace spokewire
