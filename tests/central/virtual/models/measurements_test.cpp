#include "central/virtual/models/measurements.hpp"

#include <gtest/gtest.h>

namespace central::virt {
namespace {

TEST(Measurements, EncodeTheSigLayouts) {
  const struct {
    const char* what;
    Bytes bytes;
    Bytes expected;
  } cases[] = {
      {"indoor bike data", indoor_bike_data(30.0, 90.0, 250), {0x44, 0x00, 0xB8, 0x0B, 0xB4, 0x00, 0xFA, 0x00}},
      {"indoor bike data, odd cadence", indoor_bike_data(0.0, 87.5, -1), {0x44, 0x00, 0x00, 0x00, 0xAF, 0x00, 0xFF, 0xFF}},
      {"cycling power", cycling_power(200, CrankCount{5, 2048}), {0x20, 0x00, 0xC8, 0x00, 0x05, 0x00, 0x00, 0x08}},
      {"cycling power without crank pair", cycling_power(-3, std::nullopt), {0x00, 0x00, 0xFD, 0xFF}},
      {"csc", csc_measurement({0x01020304, 0x0506}, {10, 1024}),
       {0x03, 0x04, 0x03, 0x02, 0x01, 0x06, 0x05, 0x0A, 0x00, 0x00, 0x04}},
      {"heart rate", heart_rate(72), {0x00, 0x48}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.bytes, c.expected) << c.what;
}

}  // namespace
}  // namespace central::virt
