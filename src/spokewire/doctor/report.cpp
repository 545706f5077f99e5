#include "spokewire/doctor/report.hpp"

#include "central/trace/anonymiser.hpp"

namespace spokewire::doctor {
namespace {

using nlohmann::json;

std::string dumped(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::string report_text(const central::trace::Recorder& trace, const Findings& findings,
                        const std::vector<rt::log::Record>& log,
                        rt::Clock::time_point now) {
  const auto lines = trace.recent();
  auto header = nlohmann::ordered_json::parse(lines.front(), nullptr, false);
  header["report"] = true;
  if (header.contains("backend") && header["backend"].is_string()) {
    header["backend"] = central::trace::Anonymiser::backend_kind(header["backend"].get<std::string>());
  }
  std::string text = dumped(header) + "\n";
  central::trace::Anonymiser anonymiser;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    auto event = nlohmann::ordered_json::parse(lines[i], nullptr, false);
    if (event.is_discarded()) continue;
    json fields = json::parse(lines[i]);
    anonymiser.apply(fields);
    for (auto& [key, value] : fields.items()) event[key] = value;
    text += dumped(event) + "\n";
  }
  const auto ms = trace.offset_ms(now);
  for (const auto& f : findings) {
    json fields{{"ms", ms}, {"ev", "finding"}, {"check", f.check}, {"level", level_name(f.level)},
                {"text", f.text}, {"fix", f.fix}};
    anonymiser.apply(fields);
    text += dumped(nlohmann::ordered_json{{"ms", ms}, {"ev", "finding"}, {"check", fields["check"]},
                                          {"level", fields["level"]}, {"text", fields["text"]}, {"fix", fields["fix"]}}) +
            "\n";
  }
  for (const auto& record : log) {
    json fields{{"text", record.message}};
    anonymiser.apply(fields);
    text += dumped(nlohmann::ordered_json{{"ms", ms}, {"ev", "log"}, {"time", record.time}, {"level", record.level},
                                          {"target", record.target}, {"text", fields["text"]}}) +
            "\n";
  }
  return text;
}

}  // namespace spokewire::doctor
