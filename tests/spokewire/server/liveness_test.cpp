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

// Pinged at any moment, a game is pinged again the interval later, put off
// to the next whole second: games that connected within the same second are
// pinged together, and none waits a second more than the interval.
TEST(Liveness, PingsFallOnTheNextWholeSecondAfterTheInterval) {
  const struct {
    rt::Clock::duration pinged_at;
    rt::Clock::duration next;
  } cases[] = {
      {0ms, 15s},
      {1ms, 16s},
      {300ms, 16s},
      {999ms, 16s},
      {1000ms, 16s},
      {42'500ms, 58s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(next_ping(t0 + c.pinged_at), t0 + c.next) << (c.pinged_at / 1ms) << " ms";
  }
}

// After a ping the game is looked at again a second later, when its pong has
// come, rather than at a silence deadline taken before the pong; a deadline
// within that second stays.
TEST(Liveness, LooksAgainASecondAfterAPingUnlessTheSilenceEndsFirst) {
  EXPECT_EQ(look_after_ping(t0 + 16s, {t0, std::nullopt, std::nullopt}), t0 + 17s);
  EXPECT_EQ(look_after_ping(t0 + 16s, {t0 + 10s, std::nullopt, std::nullopt}), t0 + 17s);
  EXPECT_EQ(look_after_ping(t0 + 16s, {t0 + 10s, std::nullopt, t0 - 13'500ms}), t0 + 16'500ms);
}

}  // namespace
}  // namespace spokewire
