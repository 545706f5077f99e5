#pragma once
// One thing the doctor checked, in plain words: ok, a warning or a problem,
// with what to do about it.

#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace spokewire::doctor {

enum class Level { ok, warning, problem };

struct Finding {
  std::string check;  // "bluetooth", "permission", "port", "device", "signal", ...
  Level level = Level::ok;
  std::string text;
  std::string fix;  // empty when there is nothing to do

  friend bool operator==(const Finding&, const Finding&) = default;
};

using Findings = std::vector<Finding>;

std::string_view level_name(Level level);

// {"findings":[{"check":...,"level":"ok"|"warning"|"problem","text":...,"fix":...}, ...]}
nlohmann::ordered_json findings_json(const Findings& findings);
// One line per finding and an indented line for its fix: one screen.
std::string findings_text(const Findings& findings);
// 1 with a problem, else 0.
int exit_status(const Findings& findings);

}  // namespace spokewire::doctor
