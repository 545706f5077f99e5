#include "trainer/codec/ftms_status.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace trainer::codec::ftms {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct StatusCase {
  const char* name;
  Bytes bytes;
  std::optional<MachineStatus> expected;
};

class FtmsStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(FtmsStatus, DecodesOpcodeAndParameters) {
  EXPECT_EQ(parse_machine_status(GetParam().bytes), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FtmsStatus,
    testing::Values(
        StatusCase{"Empty", {}, std::nullopt},
        StatusCase{"Reset", {0x01}, StatusReset{}},
        StatusCase{"ControlLost", {0xFF}, StatusControlLost{}},
        StatusCase{"TargetPower", {0x08, 0xC8, 0x00}, StatusTargetPower{200}},
        StatusCase{"NegativeTargetPower", {0x08, 0xFF, 0xFF}, StatusTargetPower{-1}},
        StatusCase{"TargetPowerCutShort", {0x08, 0xC8}, std::nullopt},
        StatusCase{"TargetInclination", {0x06, 0xE7, 0xFF}, StatusTargetInclination{-2.5f}},
        StatusCase{"TargetResistance", {0x07, 0x2D}, StatusTargetResistance{4.5f}},
        StatusCase{"TargetResistanceCutShort", {0x07}, std::nullopt},
        StatusCase{"Simulation", {0x12, 0x00, 0x00, 0xFA, 0x00, 0x28, 0x33}, StatusSimulation{0.0f, 2.5f, 0.004f, 0.51f}},
        StatusCase{"SimulationCutShort", {0x12, 0x00, 0x00, 0xFA, 0x00, 0x28}, std::nullopt},
        StatusCase{"ExtraBytesIgnored", {0x08, 0x64, 0x00, 0x99}, StatusTargetPower{100}},
        StatusCase{"StartedByUser", {0x04}, StatusOther{0x04}},
        StatusCase{"StoppedWithParameter", {0x02, 0x01}, StatusOther{0x02}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace trainer::codec::ftms
