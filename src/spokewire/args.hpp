#pragma once
// The command line.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "spokewire/bridge/trainer_target.hpp"

namespace spokewire {

inline constexpr std::uint16_t default_port = 8765;

struct Args {
  bool sim = false;
  std::optional<std::string> device;
  std::uint16_t port = default_port;
  std::optional<std::uint32_t> parent_pid;
  std::vector<std::string> allowed_origins;  // browser origins let in besides the built-in rule
  std::optional<std::string> record;  // the trace also goes to this file, from start-up
  bool anonymise = false;             // the trace names devices by placeholders
  bool doctor = false;                // check the set-up, print the findings and exit
  bool json = false;                  // --doctor and `trace` print JSON for tools
  std::optional<std::string> trace_file;  // `spokewire trace FILE`: print a trace's timeline and exit
};

// The process should exit with this status (after --help or a usage error).
struct ExitNow {
  int status;
};

// Parses argv; help goes to `out`, usage errors with a usage line to `err`.
std::variant<Args, ExitNow> parse_args(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err);

// "spokewire X.Y.Z", as `--version` prints it.
std::string_view version_text();

// --sim wins over --device; a device is kept exactly as typed.
TrainerTarget initial_target(const Args& args);

}  // namespace spokewire
