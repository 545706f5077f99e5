#include "spokewire/doctor/bluetooth_check.hpp"

#include <gtest/gtest.h>

namespace spokewire::doctor {
namespace {

TEST(DoctorBluetooth, EachWayOfHavingNoBluetoothIsNamedWithItsFix) {
  const struct {
    rt::Result<std::size_t> adapters;
    std::optional<std::string> reason;
    std::optional<bool> rfkill;
    std::string check;
    std::string text_part;
    std::string fix_part;
    Stack stack = Stack::bluez;
  } cases[] = {
      {std::size_t{0}, "no system bus: Failed to open bus", std::nullopt, "service", "no system D-Bus", "--sim"},
      {std::size_t{0}, "BlueZ is not running: ServiceUnknown", std::nullopt, "service", "(BlueZ) is not running",
       "systemctl start bluetooth"},
      {std::size_t{0}, "the Bluetooth module did not load: spokewire-bluez.so: cannot open shared object file",
       std::nullopt, "bluetooth", "Bluetooth module is missing or broken", "beside the spokewire program"},
      {std::size_t{0}, std::nullopt, false, "bluetooth", "No Bluetooth adapter", "USB adapter"},
      {std::size_t{0}, std::nullopt, true, "bluetooth", "blocked by rfkill", "rfkill unblock bluetooth"},
      {rt::Error("Bluetooth adapter hci0 is powered off"), std::nullopt, false, "bluetooth", "switched off",
       "bluetoothctl power on"},
      {rt::Error("Bluetooth adapter hci0 is powered off"), std::nullopt, true, "bluetooth", "blocked by rfkill",
       "rfkill unblock bluetooth"},
      {rt::Error("org.freedesktop.DBus.Error.AccessDenied: Rejected send message"), std::nullopt, std::nullopt,
       "permission", "does not let the bridge use Bluetooth", "bluetooth' group"},
      {rt::Error("Bluetooth adapter does not support Bluetooth LE"), std::nullopt, std::nullopt, "bluetooth",
       "cannot use Bluetooth LE", "4.0 (LE) USB adapter"},
      // Windows: its radio switch and its settings, not BlueZ's tools.
      {rt::Error("Bluetooth adapter is powered off"), std::nullopt, std::nullopt, "bluetooth",
       "radio is switched off", "Settings > Bluetooth & devices", Stack::windows},
      {std::size_t{0}, std::nullopt, std::nullopt, "bluetooth", "No Bluetooth adapter", "Device Manager",
       Stack::windows},
      {rt::Error("Bluetooth adapter does not support Bluetooth LE"), std::nullopt, std::nullopt, "bluetooth",
       "cannot use Bluetooth LE", "4.0 (LE) USB adapter", Stack::windows},
      {rt::Error("access denied"), std::nullopt, std::nullopt, "permission", "Windows does not let the bridge",
       "Privacy & security", Stack::windows},
      {rt::Error("Windows error 0x80004005"), std::nullopt, std::nullopt, "bluetooth", "Bluetooth failed",
       "Device Manager", Stack::windows},
  };
  for (const auto& c : cases) {
    BluetoothFacts facts;
    facts.backend = "system";
    facts.adapters = c.adapters;
    facts.unavailable_reason = c.reason;
    facts.rfkill_blocked = c.rfkill;
    facts.stack = c.stack;
    const auto findings = bluetooth_findings(facts);
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].check, c.check) << c.text_part;
    EXPECT_EQ(findings[0].level, Level::problem);
    EXPECT_NE(findings[0].text.find(c.text_part), std::string::npos) << findings[0].text;
    EXPECT_NE(findings[0].fix.find(c.fix_part), std::string::npos) << findings[0].fix;
  }
}

TEST(DoctorBluetooth, AnAdapterIsOk) {
  BluetoothFacts facts;
  facts.backend = "system";
  facts.adapters = std::size_t{1};
  EXPECT_EQ(bluetooth_findings(facts),
            (Findings{{"bluetooth", Level::ok, "A Bluetooth adapter is ready.", ""}}));
}

TEST(DoctorFindings, TheJsonShapeAndTheExitStatus) {
  const Findings findings{{"port", Level::ok, "Port 8765 is free for the bridge.", ""},
                          {"signal", Level::warning, "weak", "closer"}};
  EXPECT_EQ(findings_json(findings).dump(),
            R"({"findings":[{"check":"port","level":"ok","text":"Port 8765 is free for the bridge.","fix":""},)"
            R"({"check":"signal","level":"warning","text":"weak","fix":"closer"}]})");
  EXPECT_EQ(exit_status(findings), 0);
  EXPECT_EQ(exit_status({{"port", Level::problem, "held", "close it"}}), 1);
}

}  // namespace
}  // namespace spokewire::doctor
