#pragma once
// `spokewire trace FILE`: a trace's timeline as text for a bug report, or as
// JSON for tools.

#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "spokewire/diagnosis/timeline.hpp"

namespace spokewire::diagnosis {

std::string timeline_text(const Timeline& timeline);
nlohmann::json timeline_json(const Timeline& timeline);

// Prints the trace at `path`; gives the exit status (1 when it cannot be read).
int print_trace(const std::string& path, bool as_json, std::ostream& out, std::ostream& err);

}  // namespace spokewire::diagnosis
