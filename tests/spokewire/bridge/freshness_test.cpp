#include "spokewire/bridge/freshness.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace spokewire {
namespace {

using namespace std::chrono_literals;

TEST(Freshness, AQuantityIsStaleFromThreeSecondsOfSilenceAndOnlyWithASource) {
  const auto now = rt::Clock::now();
  struct Case {
    LastHeard heard;
    StaleQuantities stale;
  };
  const std::vector<Case> cases{
      {{}, {}},  // no sources at all
      {{now, now, now, now}, {}},
      {{now - 2999ms, now - 2999ms, std::nullopt, now - 2999ms}, {}},
      {{now - 3s, now - 1s, std::nullopt, now - 3s}, {.power = true, .cadence = false, .heart_rate = false, .speed = true}},
      {{std::nullopt, now - 10s, now - 4s, std::nullopt}, {.power = false, .cadence = true, .heart_rate = true, .speed = false}},
      // A time ahead of the clock (a source with a clock of its own) is fresh.
      {{now + 1s, now + 1s, now + 1s, now + 1s}, {}},
  };
  for (const auto& c : cases) {
    const auto stale = stale_quantities(c.heard, now);
    EXPECT_EQ(stale, c.stale) << stale.power << stale.cadence << stale.heart_rate << stale.speed;
  }
}

}  // namespace
}  // namespace spokewire
