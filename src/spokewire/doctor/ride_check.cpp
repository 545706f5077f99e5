#include "spokewire/doctor/ride_check.hpp"

#include <algorithm>
#include <cstdio>

namespace spokewire::doctor {
namespace {

using diagnosis::DeviceActivity;

std::string seconds(std::int64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000.0);
  return text;
}

std::string label(const DeviceActivity& d) { return d.name.empty() ? d.address : d.name; }

void device_findings(const DeviceActivity& d, Findings& findings) {
  if (d.connects == 0) return;
  const double rate = diagnosis::rate_hz(d);
  char rate_text[32];
  std::snprintf(rate_text, sizeof rate_text, "%.1f", rate);
  if (rate < slowest_rate_hz) {
    findings.push_back({"rate", Level::warning,
                        label(d) + " sent " + rate_text + " notifications a second; it should send at least one.",
                        "check its battery and its distance to the adapter"});
  } else {
    findings.push_back({"rate", Level::ok, label(d) + " sends " + rate_text + " notifications a second.", ""});
  }
  if (!d.gaps.empty()) {
    const auto longest = std::max_element(d.gaps.begin(), d.gaps.end(),
                                          [](const auto& a, const auto& b) { return a.length_ms < b.length_ms; });
    findings.push_back({"gaps", Level::warning,
                        label(d) + "'s data stopped " + std::to_string(d.gaps.size()) + " time(s), the longest for " +
                            seconds(longest->length_ms) + ".",
                        "move the adapter closer (a USB extension cable away from USB 3 ports helps) and keep other "
                        "2.4 GHz devices away"});
  }
  if (!d.link_losses.empty()) {
    findings.push_back({"link", Level::warning,
                        label(d) + " lost its connection " + std::to_string(d.link_losses.size()) + " time(s).",
                        "move the adapter closer; check the device's battery"});
  }
}

}  // namespace

Findings ride_findings(const diagnosis::Timeline& t) {
  Findings findings;
  for (const auto& d : t.devices) device_findings(d, findings);
  if (t.answer_ms.count > 0) {
    if (t.answer_ms.p99 > answer_limit_ms) {
      findings.push_back({"answers", Level::warning,
                          "The trainer answers control slowly: p99 " + std::to_string(t.answer_ms.p99) + " ms, max " +
                              std::to_string(t.answer_ms.max) + " ms (it should within 500 ms).",
                          "update the trainer's firmware with its maker's app; move the adapter closer"});
    } else {
      findings.push_back({"answers", Level::ok,
                          "The trainer answers control in " + std::to_string(t.answer_ms.p99) + " ms (p99).", ""});
    }
  }
  if (!t.control_losses.empty()) {
    findings.push_back({"control", Level::warning,
                        "The trainer took control away " + std::to_string(t.control_losses.size()) + " time(s).",
                        "another app is controlling the trainer: close it"});
  }
  return findings;
}

Findings recent_ride_findings(const central::trace::Recorder& trace) {
  auto timeline = diagnosis::read_timeline(trace.recent());
  if (!timeline) return {};
  auto findings = ride_findings(*timeline);
  findings.push_back(game_finding(*timeline));
  return findings;
}

Finding game_finding(const diagnosis::Timeline& t) {
  if (t.games_now == 0) {
    const auto text = t.pages_now > 0 ? "No game is connected, only the status page." : "No game is connected.";
    return {"game", Level::warning, text, "start the game and choose spokewire as its trainer connection"};
  }
  std::string text = "A game is connected";
  if (t.game_last_message_ms) text += "; it last sent a message " + seconds(t.last_ms - *t.game_last_message_ms) + " ago";
  return {"game", Level::ok, text + ".", ""};
}

}  // namespace spokewire::doctor
