#include "spokewire/doctor/device_check.hpp"

#include <algorithm>

#include "runtime/text.hpp"

namespace spokewire::doctor {
namespace {

std::string label(const SeenDevice& d) { return d.name.empty() ? d.address : d.name + " (" + d.address + ")"; }

}  // namespace

bool names_device(const std::string& wanted, const SeenDevice& device) {
  const auto w = rt::ascii_lowercase(wanted);
  return rt::ascii_lowercase(device.address) == w ||
         (!w.empty() && rt::ascii_lowercase(device.name).find(w) != std::string::npos);
}

Findings device_findings(const std::optional<std::string>& wanted, const std::vector<SeenDevice>& seen,
                         int scan_seconds) {
  const auto scan = std::to_string(scan_seconds) + " s scan";
  if (!wanted) {
    if (seen.empty()) {
      return {{"device", Level::warning, "No device was seen in a " + scan + ".",
               "wake the trainer and sensors (pedal, or wear the strap) and bring them within a few metres"}};
    }
    return {{"device", Level::ok, std::to_string(seen.size()) + " device(s) seen in a " + scan + ".", ""}};
  }
  const auto found = std::find_if(seen.begin(), seen.end(), [&](const auto& d) { return names_device(*wanted, d); });
  if (found == seen.end()) {
    return {{"device", Level::problem, "The trainer '" + *wanted + "' was not seen in a " + scan + ".",
             "wake it (pedal a few strokes), check that it is switched on and not connected to another app "
             "(a phone app, a head unit), and bring the adapter closer"}};
  }
  Findings findings{{"device", Level::ok, label(*found) + " was seen.", ""}};
  if (found->connected) {
    findings.push_back({"device", Level::warning,
                        label(*found) + " is connected already, before the bridge connected: another app holds it.",
                        "close the other app (a phone app, a head unit, another trainer program) or disconnect it "
                        "there; most trainers take only one controller"});
  }
  if (found->rssi && *found->rssi < weak_signal_dbm) {
    findings.push_back({"signal", Level::warning,
                        "The signal of " + label(*found) + " is weak (" + std::to_string(*found->rssi) + " dBm).",
                        "move the adapter closer to the trainer; a USB adapter on a short extension cable, away from "
                        "USB 3 ports, helps"});
  } else if (found->rssi) {
    findings.push_back(
        {"signal", Level::ok, "The signal of " + label(*found) + " is good (" + std::to_string(*found->rssi) + " dBm).", ""});
  }
  return findings;
}

}  // namespace spokewire::doctor
