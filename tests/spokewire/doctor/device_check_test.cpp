#include "spokewire/doctor/device_check.hpp"

#include <gtest/gtest.h>

namespace spokewire::doctor {
namespace {

const SeenDevice kickr{"C4:DE:11:22:33:44", "KICKR CORE 1234", -60, false};

std::vector<std::string> summary(const Findings& findings) {
  std::vector<std::string> lines;
  for (const auto& f : findings) lines.push_back(f.check + " " + std::string(level_name(f.level)));
  return lines;
}

TEST(DoctorDevice, TheTrainerIsLookedForByAddressOrNameAndItsSignalAndOwnerChecked) {
  auto weak = kickr;
  weak.rssi = -85;
  auto held = kickr;
  held.connected = true;
  const struct {
    std::optional<std::string> wanted;
    std::vector<SeenDevice> seen;
    std::vector<std::string> expected;
  } cases[] = {
      {"kickr", {kickr}, {"device ok", "signal ok"}},
      {"c4:de:11:22:33:44", {kickr}, {"device ok", "signal ok"}},
      {"NEO", {kickr}, {"device problem"}},
      {"KICKR", {weak}, {"device ok", "signal warning"}},
      {"KICKR", {held}, {"device ok", "device warning", "signal ok"}},
      {std::nullopt, {}, {"device warning"}},
      {std::nullopt, {kickr}, {"device ok"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(summary(device_findings(c.wanted, c.seen, 4)), c.expected) << c.wanted.value_or("(none)");
  }
}

TEST(DoctorDevice, AWeakSignalSaysHowToMendIt) {
  auto weak = kickr;
  weak.rssi = -85;
  const auto findings = device_findings("KICKR", {weak}, 4);
  EXPECT_EQ(findings[1].text, "The signal of KICKR CORE 1234 (C4:DE:11:22:33:44) is weak (-85 dBm).");
  EXPECT_NE(findings[1].fix.find("USB 3"), std::string::npos);
}

}  // namespace
}  // namespace spokewire::doctor
