#include "trainer/codec/wahoo.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace trainer::codec::wahoo {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(WahooEncode, Unlock) { EXPECT_EQ(unlock(), (Bytes{0x20, 0xEE, 0xFC})); }

TEST(WahooEncode, SetErgMode) {
  EXPECT_EQ(set_erg_mode(250), (Bytes{0x42, 0xFA, 0x00}));
  EXPECT_EQ(set_erg_mode(65535), (Bytes{0x42, 0xFF, 0xFF}));
}

TEST(WahooEncode, SetSimMode) {
  // The driver's arming request: rider weight, crr 0.004, wind resistance 0.51.
  EXPECT_EQ(set_sim_mode(85.0f, 0.004f, 0.51f), (Bytes{0x43, 0x34, 0x21, 0x28, 0x00, 0xFE, 0x01}));
  EXPECT_EQ(set_sim_mode(72.5f, 0.004f, 0.51f), (Bytes{0x43, 0x52, 0x1C, 0x28, 0x00, 0xFE, 0x01}));
}

TEST(WahooEncode, SetSimModeSaturatesEachField) {
  EXPECT_EQ(set_sim_mode(1000.0f, -0.004f, std::numeric_limits<float>::quiet_NaN()),
            (Bytes{0x43, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(set_sim_mode(-5.0f, 7.0f, 70.0f), (Bytes{0x43, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}));
}

struct GradeCase {
  float grade_pct;
  Bytes expected;
};

class WahooGrade : public testing::TestWithParam<GradeCase> {};

TEST_P(WahooGrade, MapsPlusMinusHundredPercentOntoTheUnsignedRange) {
  EXPECT_EQ(set_sim_grade(GetParam().grade_pct), GetParam().expected);
}

constexpr float inf = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(Table, WahooGrade,
                         testing::Values(GradeCase{0.0f, {0x46, 0x00, 0x80}},
                                         GradeCase{5.0f, {0x46, 0x66, 0x86}},
                                         GradeCase{-5.0f, {0x46, 0x99, 0x79}},
                                         GradeCase{2.5f, {0x46, 0x33, 0x83}},
                                         GradeCase{100.0f, {0x46, 0xFF, 0xFF}},
                                         GradeCase{150.0f, {0x46, 0xFF, 0xFF}},
                                         GradeCase{inf, {0x46, 0xFF, 0xFF}},
                                         GradeCase{-100.0f, {0x46, 0x00, 0x00}},
                                         GradeCase{-250.0f, {0x46, 0x00, 0x00}},
                                         GradeCase{-inf, {0x46, 0x00, 0x00}}));

TEST(WahooResponse, ResultThenRequestOpcode) {
  EXPECT_EQ(interpret_response(Bytes{0x01, 0x42}), (Response{0x01, 0x42}));
  EXPECT_EQ(interpret_response(Bytes{0x02, 0x46, 0x00}), (Response{0x02, 0x46}));
  EXPECT_EQ(interpret_response(Bytes{0x01}), std::nullopt);
}

}  // namespace
}  // namespace trainer::codec::wahoo
