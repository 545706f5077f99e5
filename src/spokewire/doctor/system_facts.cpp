#include "spokewire/doctor/system_facts.hpp"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

namespace spokewire::doctor {
namespace {

namespace fs = std::filesystem;

std::string first_line(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// The socket inode listening on `port` in one of /proc/net/tcp's tables.
std::optional<std::string> listening_inode(const fs::path& table, std::uint16_t port) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the column titles
  char wanted_local[16], wanted_any[16];
  std::snprintf(wanted_local, sizeof wanted_local, "0100007F:%04X", port);
  std::snprintf(wanted_any, sizeof wanted_any, "00000000:%04X", port);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    constexpr const char* listen = "0A";
    if (state == listen && (local == wanted_local || local == wanted_any)) return inode;
  }
  return std::nullopt;
}

}  // namespace

std::optional<bool> rfkill_blocked(const fs::path& rfkill_dir) {
  std::error_code ec;
  std::optional<bool> blocked;
  for (const auto& entry : fs::directory_iterator(rfkill_dir, ec)) {
    if (first_line(entry.path() / "type") != "bluetooth") continue;
    const bool this_one = first_line(entry.path() / "soft") == "1" || first_line(entry.path() / "hard") == "1";
    blocked = blocked.value_or(false) || this_one;
  }
  return blocked;
}

std::optional<PortHolder> port_holder(std::uint16_t port, const fs::path& proc) {
  auto inode = listening_inode(proc / "net/tcp", port);
  if (!inode) return std::nullopt;
  const std::string wanted = "socket:[" + *inode + "]";
  std::error_code ec;
  for (const auto& process : fs::directory_iterator(proc, ec)) {
    const auto name = process.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code fd_ec;
    for (const auto& fd : fs::directory_iterator(process.path() / "fd", fd_ec)) {
      std::error_code link_ec;
      if (fs::read_symlink(fd.path(), link_ec).string() == wanted) {
        return PortHolder{std::stoi(name), first_line(process.path() / "comm")};
      }
    }
  }
  return std::nullopt;
}

}  // namespace spokewire::doctor
