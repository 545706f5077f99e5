#include "trainer/codec/ftms.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace trainer::codec::ftms {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(FtmsEncode, FixedRequests) {
  EXPECT_EQ(request_control(), Bytes{0x00});
  EXPECT_EQ(start_or_resume(), Bytes{0x07});
}

TEST(FtmsEncode, SetTargetPower) {
  EXPECT_EQ(set_target_power(200), (Bytes{0x05, 0xC8, 0x00}));
  EXPECT_EQ(set_target_power(32767), (Bytes{0x05, 0xFF, 0x7F}));
  EXPECT_EQ(set_target_power(-1), (Bytes{0x05, 0xFF, 0xFF}));
}

struct SimulationCase {
  float wind_mps, grade_pct, crr, cw;
  Bytes expected;
};

class FtmsSimulation : public testing::TestWithParam<SimulationCase> {};

TEST_P(FtmsSimulation, EncodesScaledRoundedSaturatedFields) {
  const auto& c = GetParam();
  EXPECT_EQ(set_indoor_bike_simulation(c.wind_mps, c.grade_pct, c.crr, c.cw), c.expected);
}

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Table, FtmsSimulation,
    testing::Values(
        // The driver's simulation request: no wind, crr 0.004, cw 0.51 kg/m.
        SimulationCase{0.0f, 2.5f, 0.004f, 0.51f, {0x11, 0x00, 0x00, 0xFA, 0x00, 0x28, 0x33}},
        SimulationCase{0.0f, -1.25f, 0.004f, 0.51f, {0x11, 0x00, 0x00, 0x83, 0xFF, 0x28, 0x33}},
        SimulationCase{0.0f, 0.0f, 0.004f, 0.51f, {0x11, 0x00, 0x00, 0x00, 0x00, 0x28, 0x33}},
        SimulationCase{0.0f, 400.0f, 0.004f, 0.51f, {0x11, 0x00, 0x00, 0xFF, 0x7F, 0x28, 0x33}},
        SimulationCase{0.0f, -400.0f, 0.004f, 0.51f, {0x11, 0x00, 0x00, 0x00, 0x80, 0x28, 0x33}},
        // Halves round away from zero.
        SimulationCase{0.0f, 0.125f, 0.0f, 0.0f, {0x11, 0x00, 0x00, 0x0D, 0x00, 0x00, 0x00}},
        SimulationCase{0.0f, -0.125f, 0.0f, 0.0f, {0x11, 0x00, 0x00, 0xF3, 0xFF, 0x00, 0x00}},
        SimulationCase{-1.5f, 0.0f, 0.0f, 0.0f, {0x11, 0x24, 0xFA, 0x00, 0x00, 0x00, 0x00}},
        // The 8-bit coefficients saturate at 0 and 255.
        SimulationCase{0.0f, 0.0f, 1.0f, 3.0f, {0x11, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF}},
        SimulationCase{0.0f, 0.0f, -0.01f, -1.0f, {0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        SimulationCase{nan, nan, nan, nan, {0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}}));

struct BikeDataCase {
  const char* name;
  Bytes bytes;
  std::optional<IndoorBikeData> expected;
};

class FtmsIndoorBikeData : public testing::TestWithParam<BikeDataCase> {};

TEST_P(FtmsIndoorBikeData, Decodes) {
  EXPECT_EQ(parse_indoor_bike_data(GetParam().bytes), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FtmsIndoorBikeData,
    testing::Values(
        BikeDataCase{"SpeedCadencePower",
                     {0x44, 0x00, 0xB8, 0x0B, 0xB4, 0x00, 0xFA, 0x00},
                     IndoorBikeData{30.0f, 90.0f, 250}},
        BikeDataCase{"MoreDataMeansNoSpeed",
                     {0x45, 0x00, 0xB4, 0x00, 0xFA, 0x00},
                     IndoorBikeData{std::nullopt, 90.0f, 250}},
        BikeDataCase{"SpeedOnly", {0x00, 0x00, 0x01, 0x00}, IndoorBikeData{0.01f, {}, {}}},
        BikeDataCase{"MoreDataAlone", {0x01, 0x00}, IndoorBikeData{}},
        BikeDataCase{"OddCadenceAndNegativePower",
                     {0x45, 0x00, 0xB5, 0x00, 0xF6, 0xFF},
                     IndoorBikeData{std::nullopt, 90.5f, -10}},
        // Average speed, average cadence, distance and resistance are skipped.
        BikeDataCase{"SkipsOptionalFields",
                     {0x7E, 0x00, 0xB8, 0x0B, 0x11, 0x11, 0xB4, 0x00, 0x22, 0x22, 0x33, 0x33,
                      0x33, 0x44, 0x44, 0xFA, 0x00},
                     IndoorBikeData{30.0f, 90.0f, 250}},
        BikeDataCase{"IgnoresFieldsAfterPower",
                     {0xC5, 0x00, 0xB4, 0x00, 0xFA, 0x00, 0x01},
                     IndoorBikeData{std::nullopt, 90.0f, 250}},
        BikeDataCase{"Empty", {}, std::nullopt},
        BikeDataCase{"OneByte", {0x01}, std::nullopt},
        BikeDataCase{"SpeedMissing", {0x00, 0x00, 0xB8}, std::nullopt},
        // Power announced but cut short: nothing at all, not a record without power.
        BikeDataCase{"PowerMissing", {0x44, 0x00, 0xB8, 0x0B, 0xB4, 0x00}, std::nullopt},
        BikeDataCase{"PowerTruncated", {0x44, 0x00, 0xB8, 0x0B, 0xB4, 0x00, 0xFA}, std::nullopt},
        BikeDataCase{"CadenceMissing", {0x05, 0x00}, std::nullopt},
        BikeDataCase{"DistanceTruncated", {0x11, 0x00, 0x01, 0x02}, std::nullopt},
        BikeDataCase{"AverageSpeedMissing", {0x03, 0x00, 0x01}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FtmsResponse, InterpretsControlPointResponses) {
  EXPECT_EQ(interpret_response(Bytes{0x80, 0x05, 0x01}), ControlPointResponse{Ok{5}});
  EXPECT_EQ(interpret_response(Bytes{0x80, 0x11, 0x05}), (ControlPointResponse{Rejected{17, 5}}));
  EXPECT_EQ(interpret_response(Bytes{0x80, 0x00, 0x01, 0xFF}), ControlPointResponse{Ok{0}});
}

TEST(FtmsResponse, IgnoresWhatIsNotAResponse) {
  EXPECT_EQ(interpret_response(Bytes{0x80, 0x05}), ControlPointResponse{Ignored{}});
  EXPECT_EQ(interpret_response(Bytes{}), ControlPointResponse{Ignored{}});
  EXPECT_EQ(interpret_response(Bytes{0x05, 0x05, 0x01}), ControlPointResponse{Ignored{}});
}

}  // namespace
}  // namespace trainer::codec::ftms
