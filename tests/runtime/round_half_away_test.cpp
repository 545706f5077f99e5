#include "runtime/round_half_away.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace rt {
namespace {

struct FloatCase {
  float value;
  float expected;
};

class RoundHalfAwayFloat : public testing::TestWithParam<FloatCase> {};

TEST_P(RoundHalfAwayFloat, IsExact) {
  EXPECT_EQ(round_half_away(GetParam().value), GetParam().expected) << GetParam().value;
}

constexpr float two_to_23 = 8388608.0f;  // from here on every float is whole

INSTANTIATE_TEST_SUITE_P(
    Table, RoundHalfAwayFloat,
    testing::Values(FloatCase{0.0f, 0.0f}, FloatCase{0.49999997f, 0.0f}, FloatCase{-0.49999997f, 0.0f},
                    FloatCase{0.5f, 1.0f}, FloatCase{-0.5f, -1.0f}, FloatCase{1.4999999f, 1.0f},
                    FloatCase{2.5f, 3.0f}, FloatCase{-2.5f, -3.0f}, FloatCase{3.5f, 4.0f},
                    FloatCase{-7.25f, -7.0f}, FloatCase{65534.5f, 65535.0f},
                    FloatCase{two_to_23 - 0.5f, two_to_23}, FloatCase{two_to_23 - 1.5f, two_to_23 - 1.0f},
                    FloatCase{-(two_to_23 - 0.5f), -two_to_23}, FloatCase{two_to_23, two_to_23},
                    FloatCase{two_to_23 + 1.0f, two_to_23 + 1.0f}, FloatCase{-two_to_23 - 2.0f, -two_to_23 - 2.0f},
                    FloatCase{3e9f, 3e9f}, FloatCase{-1e30f, -1e30f},
                    FloatCase{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()}));

TEST(RoundHalfAway, Doubles) {
  constexpr double two_to_52 = 4503599627370496.0;
  EXPECT_EQ(round_half_away(0.49999999999999994), 0.0);
  EXPECT_EQ(round_half_away(2.5), 3.0);
  EXPECT_EQ(round_half_away(-2.5), -3.0);
  EXPECT_EQ(round_half_away(two_to_52 - 0.5), two_to_52);
  EXPECT_EQ(round_half_away(two_to_52 + 1.0), two_to_52 + 1.0);
  EXPECT_EQ(round_half_away(-1e300), -1e300);
}

TEST(RoundHalfAway, NotANumberStaysOne) {
  EXPECT_TRUE(std::isnan(round_half_away(std::numeric_limits<float>::quiet_NaN())));
  EXPECT_TRUE(std::isnan(round_half_away(std::numeric_limits<double>::quiet_NaN())));
}

// Usable where a constant is needed, as the codecs' tables are.
static_assert(round_half_away(2.5f) == 3.0f && round_half_away(-0.49999997f) == 0.0f);

}  // namespace
}  // namespace rt
