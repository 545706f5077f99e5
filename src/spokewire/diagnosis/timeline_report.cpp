#include "spokewire/diagnosis/timeline_report.hpp"

#include <cstdio>
#include <sstream>

#include "spokewire/doctor/ride_check.hpp"

namespace spokewire::diagnosis {
namespace {

using nlohmann::json;

std::string seconds(std::int64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%03lld s", static_cast<long long>(ms / 1000), static_cast<long long>(ms % 1000));
  return text;
}

std::string one_decimal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

json spread_json(const Spread& s) { return {{"count", s.count}, {"p50", s.p50}, {"p99", s.p99}, {"max", s.max}}; }

std::string spread_text(const Spread& s) {
  if (s.count == 0) return "none";
  return "p50 " + std::to_string(s.p50) + " ms, p99 " + std::to_string(s.p99) + " ms, max " + std::to_string(s.max) +
         " ms";
}

json timed_json(const std::vector<TimedText>& list, const char* field) {
  auto all = json::array();
  for (const auto& item : list) all.push_back({{"ms", item.ms}, {field, item.text}});
  return all;
}

void timed_lines(std::ostringstream& out, const char* title, const std::vector<TimedText>& list) {
  out << title << ":" << (list.empty() ? " none\n" : "\n");
  for (const auto& item : list) out << "  " << seconds(item.ms) << "  " << item.text << "\n";
}

// A report's own doctor and log, as the bridge had them when the report was saved.
void saved_lines(std::ostringstream& out, const Timeline& t) {
  if (!t.saved_findings.empty()) out << "\nthe bridge's doctor when the report was saved:\n";
  for (const auto& f : t.saved_findings) {
    auto level = f.value("level", "");
    level.resize(9, ' ');
    out << "  " << level << f.value("text", "") << "\n";
    if (!f.value("fix", "").empty()) out << "           What to do: " << f.value("fix", "") << "\n";
  }
  if (!t.saved_log.empty()) out << "\nthe bridge's log:\n";
  for (const auto& line : t.saved_log) {
    out << "  " << line.value("time", "") << " " << line.value("level", "") << " " << line.value("target", "") << ": "
        << line.value("text", "") << "\n";
  }
}

}  // namespace

json timeline_json(const Timeline& t) {
  auto devices = json::array();
  for (const auto& d : t.devices) {
    auto gaps = json::array();
    for (const auto& g : d.gaps) gaps.push_back({{"at_ms", g.at_ms}, {"length_ms", g.length_ms}});
    devices.push_back({{"address", d.address},
                       {"name", d.name},
                       {"rssi", d.rssi ? json(*d.rssi) : json(nullptr)},
                       {"connects", d.connects},
                       {"connect_failures", d.connect_failures},
                       {"notifications", d.notifications},
                       {"rate_hz", rate_hz(d)},
                       {"gaps", std::move(gaps)},
                       {"link_losses", d.link_losses}});
  }
  return {{"header", t.header},
          {"duration_ms", t.last_ms},
          {"events", t.events},
          {"devices", std::move(devices)},
          {"control_writes", {{"ack_ms", spread_json(t.ack_ms)}, {"answer_ms", spread_json(t.answer_ms)}}},
          {"errors", timed_json(t.errors, "text")},
          {"control_losses", timed_json(t.control_losses, "address")},
          {"resets", timed_json(t.resets, "address")},
          {"findings", json::parse(doctor::findings_json(doctor::ride_findings(t)).dump())["findings"]},
          {"saved_findings", t.saved_findings},
          {"saved_log", t.saved_log}};
}

std::string timeline_text(const Timeline& t) {
  std::ostringstream out;
  out << "trace of spokewire " << t.header.value("spokewire", std::string("?")) << " on "
      << t.header.value("platform", std::string("?")) << ", backend " << t.header.value("backend", std::string("?"))
      << ", started " << t.header.value("start", std::string("?")) << "\n";
  out << seconds(t.last_ms) << ", " << t.events << " events\n\n";
  out << "devices:" << (t.devices.empty() ? " none\n" : "\n");
  for (const auto& d : t.devices) {
    out << "  " << d.address << (d.name.empty() ? "" : " " + d.name);
    if (d.rssi) out << " (" << *d.rssi << " dBm)";
    out << ": " << d.connects << " connection(s)";
    if (d.connect_failures > 0) out << ", " << d.connect_failures << " failed";
    out << ", " << d.notifications << " notifications";
    if (d.notifications > 0) out << ", " << one_decimal(rate_hz(d)) << " a second";
    out << "\n";
    for (const auto& g : d.gaps) out << "    gap of " << seconds(g.length_ms) << " after " << seconds(g.at_ms) << "\n";
    for (const auto& at : d.link_losses) out << "    link lost at " << seconds(at) << "\n";
  }
  out << "\ncontrol writes: " << t.ack_ms.count << "\n";
  out << "  acknowledged: " << spread_text(t.ack_ms) << "\n";
  out << "  answered:     " << spread_text(t.answer_ms) << "\n\n";
  timed_lines(out, "errors", t.errors);
  timed_lines(out, "control losses", t.control_losses);
  timed_lines(out, "resets", t.resets);
  out << "\nfindings:\n" << doctor::findings_text(doctor::ride_findings(t));
  saved_lines(out, t);
  return out.str();
}

int print_trace(const std::string& path, bool as_json, std::ostream& out, std::ostream& err) {
  auto timeline = load_timeline(path);
  if (!timeline) {
    err << "Error: " << timeline.error().chain() << "\n";
    return 1;
  }
  if (as_json) {
    out << timeline_json(*timeline).dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
  } else {
    out << timeline_text(*timeline);
  }
  return 0;
}

}  // namespace spokewire::diagnosis
