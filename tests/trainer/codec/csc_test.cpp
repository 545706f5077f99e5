#include "trainer/codec/csc.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace trainer::codec::csc {
namespace {

struct Case {
  const char* name;
  std::vector<std::uint8_t> bytes;
  std::optional<CscMeasurement> expected;
};

class CscMeasurementDecode : public testing::TestWithParam<Case> {};

TEST_P(CscMeasurementDecode, Decodes) {
  EXPECT_EQ(parse_measurement(GetParam().bytes), GetParam().expected);
}

const CscMeasurement no_crank{};

INSTANTIATE_TEST_SUITE_P(
    Table, CscMeasurementDecode,
    testing::Values(
        Case{"CrankOnly", {0x02, 0x0A, 0x00, 0x00, 0x04}, CscMeasurement{CrankPair{10, 1024}}},
        Case{"WheelThenCrank",
             {0x03, 1, 2, 3, 4, 5, 6, 0xFF, 0xFF, 0x34, 0x12},
             CscMeasurement{CrankPair{65535, 0x1234}}},
        Case{"WheelOnly", {0x01, 1, 2, 3, 4, 5, 6}, no_crank},
        Case{"NoDataAtAll", {0x00}, no_crank},
        Case{"NoCrankWhateverFollows", {0xFC, 0x01}, no_crank},
        Case{"Empty", {}, std::nullopt},
        Case{"WheelDataShort", {0x03, 1, 2, 3, 4, 5}, std::nullopt},
        Case{"WheelOnlyShort", {0x01, 1, 2, 3, 4, 5}, std::nullopt},
        Case{"CrankEventTimeShort", {0x02, 0x0A, 0x00, 0x00}, std::nullopt},
        Case{"CrankAfterWheelShort", {0x03, 1, 2, 3, 4, 5, 6, 0x0A, 0x00, 0x00}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace trainer::codec::csc
