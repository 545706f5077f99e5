#include "spokewire/doctor/bluetooth_check.hpp"

#include "central/module/module_central.hpp"

namespace spokewire::doctor {
namespace {

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

const std::string no_bluetooth_fix =
    "on a machine with a Bluetooth LE adapter (built in, or a USB Bluetooth 4.0 adapter) start the "
    "Bluetooth service (sudo systemctl start bluetooth); to ride without Bluetooth, start the bridge with --sim";

const std::string no_le_fix =
    "trainers speak Bluetooth LE (Bluetooth Smart, 4.0 and later): plug in a Bluetooth 4.0 (LE) USB adapter";

Finding switched_off(const std::string& error, const BluetoothFacts& facts) {
  if (facts.stack == Stack::windows) {
    return {"bluetooth", Level::problem, "The Bluetooth radio is switched off (" + error + ").",
            "switch Bluetooth on in Settings > Bluetooth & devices (or with the Bluetooth button of the quick "
            "settings), and check that flight mode is off"};
  }
  if (facts.rfkill_blocked.value_or(false)) {
    return {"bluetooth", Level::problem, "The Bluetooth adapter is blocked by rfkill (" + error + ").",
            "switch the radio on with the keyboard's wireless key or in the system settings, or run "
            "'rfkill unblock bluetooth'"};
  }
  return {"bluetooth", Level::problem, "The Bluetooth adapter is switched off (" + error + ").",
          "switch Bluetooth on in the system settings, or run 'bluetoothctl power on'"};
}

Finding adapter_failure(const std::string& error, const BluetoothFacts& facts) {
  if (contains(error, "AccessDenied") || contains(error, "not allowed") || contains(error, "ccess denied")) {
    if (facts.stack == Stack::windows) {
      return {"permission", Level::problem, "Windows does not let the bridge use Bluetooth (" + error + ").",
              "allow apps to use Bluetooth in Settings > Privacy & security, or ask the computer's administrator"};
    }
    return {"permission", Level::problem, "The system does not let the bridge use Bluetooth (" + error + ").",
            "BlueZ's D-Bus policy allows Bluetooth to members of the 'bluetooth' group and to the desktop's own user: "
            "add this user to the group (sudo usermod -aG bluetooth $USER) and log in again"};
  }
  if (contains(error, "powered off")) return switched_off(error, facts);
  if (contains(error, "does not support Bluetooth LE")) {
    return {"bluetooth", Level::problem, "The Bluetooth adapter cannot use Bluetooth LE (" + error + ").", no_le_fix};
  }
  if (facts.stack == Stack::windows) {
    return {"bluetooth", Level::problem, "Bluetooth failed: " + error + ".",
            "restart the computer; if that does not help, update the Bluetooth adapter's driver in Device Manager"};
  }
  return {"bluetooth", Level::problem, "Bluetooth failed: " + error + ".", "restart the Bluetooth service "
          "(sudo systemctl restart bluetooth) and try again"};
}

Finding no_adapter(const BluetoothFacts& facts) {
  const auto reason = facts.unavailable_reason.value_or("");
  if (reason.starts_with("no system bus")) {
    return {"service", Level::problem,
            "No Bluetooth here: this system has no system D-Bus, through which Linux's Bluetooth service (BlueZ) "
            "is reached (" + reason + ").",
            no_bluetooth_fix};
  }
  if (reason.starts_with(central::module::not_loaded)) {
    return {"bluetooth", Level::problem, "The bridge's Bluetooth module is missing or broken (" + reason + ").",
            "reinstall the bridge: spokewire-bluez.so belongs beside the spokewire program; to ride without "
            "Bluetooth, start the bridge with --sim"};
  }
  if (reason.starts_with("BlueZ is not running")) {
    return {"service", Level::problem, "The Bluetooth service (BlueZ) is not running.",
            "start it with 'sudo systemctl start bluetooth' (install the 'bluez' package if it is missing)"};
  }
  if (facts.rfkill_blocked.value_or(false)) {
    return {"bluetooth", Level::problem, "The Bluetooth adapter is blocked by rfkill.",
            "switch the radio on with the keyboard's wireless key or in the system settings, or run "
            "'rfkill unblock bluetooth'"};
  }
  if (facts.stack == Stack::windows) {
    return {"bluetooth", Level::problem, "No Bluetooth adapter was found.",
            "plug in a Bluetooth 4.0 (LE) USB adapter, or enable the built-in one in Device Manager; to ride "
            "without Bluetooth, start the bridge with --sim"};
  }
  return {"bluetooth", Level::problem, "No Bluetooth adapter was found.",
          "plug in a Bluetooth 4.0 (LE) USB adapter, or switch on the built-in one; to ride without Bluetooth, "
          "start the bridge with --sim"};
}

}  // namespace

Findings bluetooth_findings(const BluetoothFacts& facts) {
  if (!facts.adapters) return {adapter_failure(facts.adapters.error().chain(), facts)};
  if (facts.adapters.value() == 0) return {no_adapter(facts)};
  std::string text = facts.adapters.value() == 1 ? "A Bluetooth adapter is ready"
                                                 : std::to_string(facts.adapters.value()) + " Bluetooth adapters are ready";
  if (facts.backend != "system") text += " (" + facts.backend + ")";
  return {{"bluetooth", Level::ok, text + ".", ""}};
}

}  // namespace spokewire::doctor
