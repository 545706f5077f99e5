#include "central/virtual/models/fitness_machine.hpp"

#include <gtest/gtest.h>

namespace central::virt {
namespace {

TEST(FitnessMachineValues, EncodeTheServiceLayouts) {
  const Bytes power_parameter{0x2C, 0x01};
  const struct {
    const char* what;
    Bytes bytes;
    Bytes expected;
  } cases[] = {
      {"every target", fitness_machine_feature({}), {0x02, 0x40, 0x00, 0x00, 0x0E, 0x20, 0x00, 0x00}},
      {"power only", fitness_machine_feature({true, false, false, false}),
       {0x02, 0x40, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00}},
      {"inclination and simulation", fitness_machine_feature({false, true, false, true}),
       {0x02, 0x40, 0x00, 0x00, 0x02, 0x20, 0x00, 0x00}},
      {"power range", supported_range(0, 2000, 5), {0x00, 0x00, 0xD0, 0x07, 0x05, 0x00}},
      {"negative minimum, wide step", supported_range(-100, 200, 65535), {0x9C, 0xFF, 0xC8, 0x00, 0xFF, 0xFF}},
      {"status without parameter", status_notification(machine_status::control_permission_lost), {0xFF}},
      {"status with parameter", status_notification(machine_status::target_power_changed, power_parameter),
       {0x08, 0x2C, 0x01}},
      {"negative 16-bit value", little_endian(-2), {0xFE, 0xFF}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.bytes, c.expected) << c.what;
}

}  // namespace
}  // namespace central::virt
