#include "central/uuid.hpp"

#include <gtest/gtest.h>

namespace central {
namespace {

TEST(Uuid, ShortFormExpandsOnTheBluetoothBase) {
  EXPECT_EQ(Uuid::from_short(0x180D).to_string(), "0000180d-0000-1000-8000-00805f9b34fb");
  EXPECT_EQ(uuids::fitness_machine_control_point.to_string(), "00002ad9-0000-1000-8000-00805f9b34fb");
}

TEST(Uuid, VendorUuidPrintsLowerCaseHyphenated) {
  EXPECT_EQ(uuids::wahoo_trainer_control.to_string(), "a026e005-0a7d-4ab3-97fa-f1500f9feb8b");
}

TEST(Uuid, ParsesShortAndFullFormsInAnyCase) {
  const struct {
    const char* text;
    Uuid expected;
  } cases[] = {
      {"2a63", uuids::cycling_power_measurement},
      {"2A63", uuids::cycling_power_measurement},
      {"0x2A63", uuids::cycling_power_measurement},
      {"00002A63-0000-1000-8000-00805F9B34FB", uuids::cycling_power_measurement},
      {"A026E005-0A7D-4AB3-97FA-F1500F9FEB8B", uuids::wahoo_trainer_control},
  };
  for (const auto& c : cases) EXPECT_EQ(Uuid::parse(c.text), c.expected) << c.text;
}

TEST(Uuid, RejectsMalformedText) {
  for (const char* text : {"", "2a6", "2a634", "2g63", "0x2a6", "00002a63-0000-1000-8000-00805f9b34f",
                           "00002a63+0000-1000-8000-00805f9b34fb", "00002a6300001000800000805f9b34fb"}) {
    EXPECT_EQ(Uuid::parse(text), std::nullopt) << text;
  }
}

TEST(Uuid, ComparesWhole) {
  EXPECT_NE(Uuid::from_short(0x2A63), Uuid::parse("00002a63-0000-1000-8000-00805f9b34fc"));
  EXPECT_EQ(Uuid::parse(uuids::wahoo_trainer_control.to_string()), uuids::wahoo_trainer_control);
}

}  // namespace
}  // namespace central
