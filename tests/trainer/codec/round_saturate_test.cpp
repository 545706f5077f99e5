#include "trainer/codec/round_saturate.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace trainer::codec {
namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

struct Int16Case {
  float value;
  std::int16_t expected;
};

class RoundSaturateInt16 : public testing::TestWithParam<Int16Case> {};

TEST_P(RoundSaturateInt16, RoundsHalvesAwayFromZeroAndSaturates) {
  EXPECT_EQ(round_saturate<std::int16_t>(GetParam().value), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, RoundSaturateInt16,
                         testing::Values(Int16Case{0.0f, 0}, Int16Case{2.5f, 3},
                                         Int16Case{-2.5f, -3}, Int16Case{0.49999997f, 0},
                                         Int16Case{-0.5f, -1}, Int16Case{1.4999999f, 1},
                                         Int16Case{32767.4f, 32767}, Int16Case{32767.5f, 32767},
                                         Int16Case{-32768.5f, -32768}, Int16Case{1e9f, 32767},
                                         Int16Case{-1e9f, -32768}, Int16Case{inf, 32767},
                                         Int16Case{-inf, -32768}, Int16Case{nan, 0}));

TEST(RoundSaturate, UnsignedTargetsClampNegativesToZero) {
  EXPECT_EQ(round_saturate<std::uint16_t>(-0.4f), 0);
  EXPECT_EQ(round_saturate<std::uint16_t>(-1.0f), 0);
  EXPECT_EQ(round_saturate<std::uint16_t>(65534.5f), 65535);
  EXPECT_EQ(round_saturate<std::uint16_t>(70000.0f), 65535);
  EXPECT_EQ(round_saturate<std::uint8_t>(255.49f), 255);
  EXPECT_EQ(round_saturate<std::uint8_t>(-nan), 0);
}

// The float nearest to INT32_MAX is 2^31, which does not fit.
TEST(RoundSaturate, Int32BoundsFromFloat) {
  constexpr auto max = std::numeric_limits<std::int32_t>::max();
  constexpr auto min = std::numeric_limits<std::int32_t>::min();
  EXPECT_EQ(round_saturate<std::int32_t>(2147483648.0f), max);
  EXPECT_EQ(round_saturate<std::int32_t>(2147483520.0f), 2147483520);
  EXPECT_EQ(round_saturate<std::int32_t>(-2147483648.0f), min);
  EXPECT_EQ(round_saturate<std::int32_t>(-3e9f), min);
}

TEST(Saturate, NarrowsWithoutWrapping) {
  EXPECT_EQ(saturate<std::int16_t>(std::uint16_t{40000}), 32767);
  EXPECT_EQ(saturate<std::int16_t>(std::uint16_t{32767}), 32767);
  EXPECT_EQ(saturate<std::int16_t>(-40000), -32768);
  EXPECT_EQ(saturate<std::uint16_t>(-1), 0);
  EXPECT_EQ(saturate<std::uint16_t>(std::int64_t{70000}), 65535);
  EXPECT_EQ(saturate<std::uint16_t>(1234), 1234);
}

}  // namespace
}  // namespace trainer::codec
