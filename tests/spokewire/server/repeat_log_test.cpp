#include "spokewire/server/repeat_log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using spokewire::RepeatSummary;

const rt::Clock::time_point t0{};

std::vector<std::string> texts(const std::vector<RepeatSummary::Left>& left) {
  std::vector<std::string> out;
  for (const auto& l : left) out.push_back(l.reason + " +" + std::to_string(l.more));
  return out;
}

// Each reason is let through once a second; the ones left out are summed up
// when its second is over, and then it is let through again.
TEST(RepeatSummary, EachReasonOnceASecondThenItsCount) {
  RepeatSummary summary(1s, 16);
  EXPECT_TRUE(summary.admit("timed out", t0));
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(summary.admit("timed out", t0 + 100ms));
  EXPECT_TRUE(summary.admit("origin null not allowed", t0 + 200ms));
  EXPECT_EQ(summary.next_due(), t0 + 1s);
  EXPECT_TRUE(summary.due(t0 + 999ms).empty());
  EXPECT_EQ(texts(summary.due(t0 + 1s)), std::vector<std::string>{"timed out +3"});
  EXPECT_EQ(summary.next_due(), std::nullopt);  // the origin's second has nothing to sum up
  EXPECT_TRUE(summary.admit("timed out", t0 + 1s));
  EXPECT_TRUE(summary.due(t0 + 1200ms).empty());
  EXPECT_TRUE(summary.admit("origin null not allowed", t0 + 1200ms));
}

// Reasons that change with every failure (a different origin each time)
// cannot flood the log either: beyond a few at once they count as one.
TEST(RepeatSummary, ManyDifferentReasonsAreCountedTogether) {
  RepeatSummary summary(1s, 16);
  int logged = 0;
  for (int i = 0; i < 500; ++i) {
    logged += summary.admit("origin http://" + std::to_string(i) + ".example not allowed", t0);
  }
  EXPECT_EQ(logged, 17);
  EXPECT_EQ(texts(summary.due(t0 + 1s)), std::vector<std::string>{"other reasons +483"});
}

}  // namespace
