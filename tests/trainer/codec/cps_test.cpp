#include "trainer/codec/cps.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace trainer::codec::cps {
namespace {

struct Case {
  const char* name;
  std::vector<std::uint8_t> bytes;
  std::optional<PowerMeasurement> expected;
};

class CyclingPowerMeasurement : public testing::TestWithParam<Case> {};

TEST_P(CyclingPowerMeasurement, Decodes) {
  EXPECT_EQ(parse_measurement(GetParam().bytes), GetParam().expected);
}

const PowerMeasurement w200_with_crank{200, CrankPair{5, 2048}};

INSTANTIATE_TEST_SUITE_P(
    Table, CyclingPowerMeasurement,
    testing::Values(
        Case{"PowerOnly", {0x00, 0x00, 0xC8, 0x00}, PowerMeasurement{200, std::nullopt}},
        Case{"NegativePower", {0x00, 0x00, 0xFF, 0xFF}, PowerMeasurement{-1, std::nullopt}},
        Case{"Crank", {0x20, 0x00, 0xC8, 0x00, 0x05, 0x00, 0x00, 0x08}, w200_with_crank},
        Case{"BalanceSkipped",
             {0x21, 0x00, 0xC8, 0x00, 0x32, 0x05, 0x00, 0x00, 0x08},
             w200_with_crank},
        Case{"BalanceTorqueWheelSkipped",
             {0x35, 0x00, 0xC8, 0x00, 0x32, 0x11, 0x11, 1, 2, 3, 4, 5, 6, 0x05, 0x00, 0x00, 0x08},
             w200_with_crank},
        // Bits 1 and 3 carry no bytes; fields of bits 6 and up follow the crank data.
        Case{"FlagsWithoutBytes",
             {0x2A, 0x00, 0xC8, 0x00, 0x05, 0x00, 0x00, 0x08},
             w200_with_crank},
        Case{"LaterFieldsIgnored",
             {0xE0, 0xFF, 0xC8, 0x00, 0x05, 0x00, 0x00, 0x08, 0x99},
             w200_with_crank},
        Case{"WheelWithoutCrank",
             {0x10, 0x00, 0xC8, 0x00, 1, 2, 3, 4, 5, 6},
             PowerMeasurement{200, std::nullopt}},
        Case{"Empty", {}, std::nullopt},
        Case{"PowerShort", {0x00, 0x00, 0xC8}, std::nullopt},
        Case{"BalanceMissing", {0x01, 0x00, 0xC8, 0x00}, std::nullopt},
        Case{"TorqueShort", {0x04, 0x00, 0xC8, 0x00, 0x11}, std::nullopt},
        Case{"WheelShort", {0x10, 0x00, 0xC8, 0x00, 1, 2, 3, 4, 5}, std::nullopt},
        Case{"CrankMissing", {0x20, 0x00, 0xC8, 0x00}, std::nullopt},
        Case{"CrankEventTimeShort", {0x20, 0x00, 0xC8, 0x00, 0x05, 0x00, 0x00}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace trainer::codec::cps
