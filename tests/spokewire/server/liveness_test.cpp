#include "spokewire/server/liveness.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace spokewire {
namespace {

using namespace std::chrono_literals;

const rt::Clock::time_point t0{};

struct Case {
  const char* name;
  LivenessReading reading;
  rt::Clock::time_point now;
  Liveness verdict;
};

// A game that answers pings is heard from every 15 s at most; 30 s of
// nothing, a frame begun 30 s ago or a write the socket has not taken for
// 30 s each end it, the writer first: a game that never reads gets no close frame.
TEST(Liveness, EachWayOfStoppingToAnswer) {
  const Case cases[] = {
      {"heard just now", {t0, std::nullopt, std::nullopt}, t0, Liveness::answering},
      {"a pong 29 s ago", {t0, std::nullopt, std::nullopt}, t0 + 29s, Liveness::answering},
      {"silent for 30 s", {t0, std::nullopt, std::nullopt}, t0 + 30s, Liveness::silent},
      {"a frame begun 29 s ago", {t0 + 20s, t0 + 1s, std::nullopt}, t0 + 30s, Liveness::answering},
      {"a frame begun 30 s ago", {t0 + 25s, t0, std::nullopt}, t0 + 30s, Liveness::frame_unfinished},
      {"writing for 10 s", {t0 + 25s, std::nullopt, t0 + 20s}, t0 + 30s, Liveness::answering},
      {"writing for 30 s", {t0 + 29s, std::nullopt, t0}, t0 + 30s, Liveness::writer_stalled},
      {"stalled and silent", {t0, std::nullopt, t0}, t0 + 40s, Liveness::writer_stalled},
  };
  for (const auto& c : cases) EXPECT_EQ(judge(c.reading, c.now), c.verdict) << c.name;
}

TEST(Liveness, NextJudgementIsTheEarliestDeadline) {
  EXPECT_EQ(next_judgement({t0, std::nullopt, std::nullopt}), t0 + 30s);
  EXPECT_EQ(next_judgement({t0 + 10s, t0 + 5s, std::nullopt}), t0 + 35s);
  EXPECT_EQ(next_judgement({t0 + 10s, t0 + 5s, t0 + 2s}), t0 + 32s);
}

}  // namespace
}  // namespace spokewire
