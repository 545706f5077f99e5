#pragma once
// What the operating system tells the doctor beyond the central: whether
// rfkill blocks Bluetooth, and which program holds a port. Linux reads
// /sys and /proc; elsewhere nothing is known.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace spokewire::doctor {

// Whether a Bluetooth radio under `rfkill_dir` is blocked, by software or
// by a switch; nothing when the system lists no Bluetooth radio there.
std::optional<bool> rfkill_blocked(const std::filesystem::path& rfkill_dir = "/sys/class/rfkill");

struct PortHolder {
  int pid = 0;
  std::string name;  // the program's name as the system gives it
};

// The process listening on TCP `port` of 127.0.0.1 (or of every address),
// where /proc tells.
std::optional<PortHolder> port_holder(std::uint16_t port, const std::filesystem::path& proc = "/proc");

}  // namespace spokewire::doctor
