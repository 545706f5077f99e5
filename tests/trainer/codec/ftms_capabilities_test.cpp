#include "trainer/codec/ftms_capabilities.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace trainer::codec::ftms {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(FtmsFeatures, ReadsTheTargetSettingBits) {
  // Machine features (cadence, power measured), then targets: inclination,
  // resistance, power and simulation.
  EXPECT_EQ(parse_machine_features(Bytes{0x02, 0x40, 0x00, 0x00, 0x0E, 0x20, 0x00, 0x00}),
            (MachineFeatures{.inclination = true, .resistance = true, .power = true, .simulation = true}));
  EXPECT_EQ(parse_machine_features(Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x20, 0x00, 0x00}),
            (MachineFeatures{.simulation = true}));
  EXPECT_EQ(parse_machine_features(Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x08, 0x00, 0x00, 0x00, 0x77}),
            (MachineFeatures{.power = true}));
  EXPECT_EQ(parse_machine_features(Bytes{0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00}), std::nullopt);
}

TEST(FtmsRanges, PowerInWattsLevelsInTenths) {
  EXPECT_EQ(parse_power_range(Bytes{0x00, 0x00, 0xD0, 0x07, 0x05, 0x00}), (SupportedPowerRange{0, 2000, 5}));
  EXPECT_EQ(parse_power_range(Bytes{0xF6, 0xFF, 0xFF, 0x7F, 0x01, 0x00}), (SupportedPowerRange{-10, 32767, 1}));
  EXPECT_EQ(parse_power_range(Bytes{0x00, 0x00, 0xD0, 0x07, 0x05}), std::nullopt);
  EXPECT_EQ(parse_inclination_range(Bytes{0x9C, 0xFF, 0xC8, 0x00, 0x05, 0x00}),
            (SupportedLevelRange{-10.0f, 20.0f, 0.5f}));
  EXPECT_EQ(parse_resistance_range(Bytes{0x00, 0x00, 0xE8, 0x03, 0x0A, 0x00}),
            (SupportedLevelRange{0.0f, 100.0f, 1.0f}));
  EXPECT_EQ(parse_resistance_range(Bytes{}), std::nullopt);
}

}  // namespace
}  // namespace trainer::codec::ftms
