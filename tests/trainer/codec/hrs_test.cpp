#include "trainer/codec/hrs.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace trainer::codec::hrs {
namespace {

struct Case {
  std::vector<std::uint8_t> bytes;
  std::optional<std::uint16_t> expected;
};

class HeartRateMeasurement : public testing::TestWithParam<Case> {};

TEST_P(HeartRateMeasurement, Decodes) {
  EXPECT_EQ(parse_measurement(GetParam().bytes), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HeartRateMeasurement,
    testing::Values(Case{{0x00, 0x48}, 72},                 // 8-bit format
                    Case{{0x01, 0x2C, 0x01}, 300},          // 16-bit format
                    Case{{0x00, 0x00}, 0},                  // 0 bpm is still a reading
                    Case{{0x16, 0x48, 0x10, 0x00, 0x20}, 72},  // other flags and trailing data
                    Case{{0x11, 0xFF, 0xFF, 0x01}, 65535},
                    Case{{}, std::nullopt},
                    Case{{0x00}, std::nullopt},
                    Case{{0x01, 0x48}, std::nullopt}));

}  // namespace
}  // namespace trainer::codec::hrs
