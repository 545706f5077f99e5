#include "spokewire/doctor/finding.hpp"

#include <algorithm>

namespace spokewire::doctor {

std::string_view level_name(Level level) {
  switch (level) {
    case Level::ok: return "ok";
    case Level::warning: return "warning";
    case Level::problem: return "problem";
  }
  return "problem";
}

nlohmann::ordered_json findings_json(const Findings& findings) {
  auto all = nlohmann::ordered_json::array();
  for (const auto& f : findings) {
    all.push_back({{"check", f.check}, {"level", level_name(f.level)}, {"text", f.text}, {"fix", f.fix}});
  }
  return {{"findings", std::move(all)}};
}

std::string findings_text(const Findings& findings) {
  std::string text;
  for (const auto& f : findings) {
    std::string level(level_name(f.level));
    level.resize(9, ' ');
    text += level + f.text + "\n";
    if (!f.fix.empty()) text += "         What to do: " + f.fix + "\n";
  }
  return text;
}

int exit_status(const Findings& findings) {
  return std::any_of(findings.begin(), findings.end(), [](const Finding& f) { return f.level == Level::problem; }) ? 1
                                                                                                                  : 0;
}

}  // namespace spokewire::doctor
