#include "spokewire/diagnosis/timeline.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <map>

namespace spokewire::diagnosis {
namespace {

using nlohmann::json;

// The control points whose answers the bridge waits for: FTMS's and Wahoo's.
bool is_control_point(const std::string& uuid) {
  return uuid == "2ad9" || uuid == "a026e005-0a7d-4ab3-97fa-f1500f9feb8b";
}

// FTMS Fitness Machine Status opcodes.
constexpr int status_reset = 0x01;
constexpr int status_control_lost = 0xff;

Spread spread(std::vector<std::int64_t> values) {
  Spread s;
  s.count = values.size();
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  const auto at = [&](double q) { return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))]; };
  s.p50 = at(0.5);
  s.p99 = at(0.99);
  s.max = values.back();
  return s;
}

struct DeviceState {
  std::size_t index;
  std::map<std::string, std::int64_t> last_notify;  // per measurement characteristic
  std::optional<std::int64_t> connected_at;
  std::optional<std::int64_t> pending_write;  // a control write's start, its answer not yet seen
  std::map<std::string, std::vector<std::int64_t>> intervals;  // between its notifications
  std::map<std::string, std::vector<Gap>> silences;  // over gap_ms: gaps unless it is always that slow
};

class Builder {
 public:
  void add(const json& e);
  Timeline finish() &&;

 private:
  DeviceState& device(const std::string& address);
  void end_connection(DeviceState& d, std::int64_t ms);
  void add_notify(DeviceState& d, const json& e, std::int64_t ms);

  Timeline t_;
  std::map<std::string, DeviceState> states_;
  std::vector<std::int64_t> acks_, answers_;
};

DeviceState& Builder::device(const std::string& address) {
  auto [it, added] = states_.emplace(address, DeviceState{t_.devices.size(), {}, {}, {}, {}, {}});
  if (added) t_.devices.push_back({address, "", {}, 0, 0, 0, 0, {}, {}});
  return it->second;
}

void Builder::end_connection(DeviceState& d, std::int64_t ms) {
  if (d.connected_at) t_.devices[d.index].connected_ms += ms - *d.connected_at;
  d.connected_at.reset();
  d.last_notify.clear();
  d.pending_write.reset();
}

void Builder::add_notify(DeviceState& d, const json& e, std::int64_t ms) {
  auto& activity = t_.devices[d.index];
  ++activity.notifications;
  const auto uuid = e.value("uuid", std::string());
  // Answers and status come when something happens; measurements come steadily.
  if (!is_control_point(uuid) && uuid != "2ada") {
    if (auto last = d.last_notify.find(uuid); last != d.last_notify.end()) {
      d.intervals[uuid].push_back(ms - last->second);
      if (ms - last->second > gap_ms) d.silences[uuid].push_back({last->second, ms - last->second});
    }
    d.last_notify[uuid] = ms;
  }
  const auto hex = e.value("hex", std::string());
  if (is_control_point(uuid) && d.pending_write) {
    answers_.push_back(ms - *d.pending_write);
    d.pending_write.reset();
  }
  if (uuid == "2ada" && hex.size() >= 2) {
    int opcode = 0;
    std::from_chars(hex.data(), hex.data() + 2, opcode, 16);
    if (opcode == status_control_lost) t_.control_losses.push_back({ms, activity.address});
    if (opcode == status_reset) t_.resets.push_back({ms, activity.address});
  }
}

void Builder::add(const json& e) {
  const auto ev = e.value("ev", std::string());
  const auto ms = e.value("ms", std::int64_t{0});
  ++t_.events;
  t_.last_ms = std::max(t_.last_ms, ms);
  if (!e.value("ok", true)) {
    std::string what = ev;
    if (e.contains("address")) what += " " + e["address"].get<std::string>();
    t_.errors.push_back({ms, what + ": " + e.value("error", std::string("failed"))});
  }
  if (ev == "finding") {
    t_.saved_findings.push_back({{"check", e.value("check", "")}, {"level", e.value("level", "")},
                                 {"text", e.value("text", "")}, {"fix", e.value("fix", "")}});
    return;
  }
  if (ev == "log") {
    t_.saved_log.push_back({{"time", e.value("time", "")}, {"level", e.value("level", "")},
                            {"target", e.value("target", "")}, {"text", e.value("text", "")}});
    return;
  }
  const bool page = e.value("page", false);
  if (ev == "game_connect" && page) {
    ++t_.pages_now;
  } else if (ev == "game_disconnect" && page) {
    t_.pages_now = std::max(0, t_.pages_now - 1);
  } else if (ev == "game_connect") {
    ++t_.games_now;
    t_.game_connected_ms = ms;
  } else if (ev == "game_disconnect") {
    t_.games_now = std::max(0, t_.games_now - 1);
    if (t_.games_now == 0) t_.game_connected_ms.reset();
  } else if (ev == "game_in" && !page) {
    t_.game_last_message_ms = ms;
  } else if (ev == "game_out") {
    const auto text = json::parse(e.value("text", std::string()), nullptr, false);
    if (text.is_object() && text.value("t", std::string()) == "error") {
      t_.errors.push_back({ms, "to the game: " + text.value("message", std::string())});
    }
  }
  if (!e.contains("address") || !e["address"].is_string()) return;
  auto& d = device(e["address"].get<std::string>());
  auto& activity = t_.devices[d.index];
  if (ev == "adv") {
    activity.name = e.value("name", activity.name);
    if (e.contains("rssi")) activity.rssi = e["rssi"].get<std::int16_t>();
  } else if (ev == "connect") {
    if (!e.value("ok", false)) {
      ++activity.connect_failures;
      return;
    }
    ++activity.connects;
    end_connection(d, ms);
    d.connected_at = ms;
  } else if (ev == "disconnect") {
    end_connection(d, ms);
  } else if (ev == "stream_end") {
    // After the bridge's own disconnect the stream ends too: only a link that was up is lost.
    if (d.connected_at) activity.link_losses.push_back(ms);
    end_connection(d, ms);
  } else if (ev == "notify") {
    add_notify(d, e, ms);
  } else if (ev == "write" && is_control_point(e.value("uuid", std::string()))) {
    const auto ack = e.value("ack_ms", std::int64_t{0});
    acks_.push_back(ack);
    if (e.value("ok", false)) d.pending_write = ms - ack;
  }
}

Timeline Builder::finish() && {
  for (auto& [address, d] : states_) {
    end_connection(d, t_.last_ms);
    // A device that reports once a second is not silent for missing a
    // millisecond: a gap is also twice its usual interval.
    for (const auto& [uuid, silences] : d.silences) {
      const auto usual = spread(d.intervals[uuid]).p50;
      for (const auto& silence : silences) {
        if (silence.length_ms > 2 * usual) t_.devices[d.index].gaps.push_back(silence);
      }
    }
    std::sort(t_.devices[d.index].gaps.begin(), t_.devices[d.index].gaps.end(),
              [](const Gap& a, const Gap& b) { return a.at_ms < b.at_ms; });
  }
  t_.ack_ms = spread(std::move(acks_));
  t_.answer_ms = spread(std::move(answers_));
  return std::move(t_);
}

}  // namespace

double rate_hz(const DeviceActivity& device) {
  if (device.connected_ms <= 0) return 0.0;
  return static_cast<double>(device.notifications) * 1000.0 / static_cast<double>(device.connected_ms);
}

rt::Result<Timeline> read_timeline(const std::vector<std::string>& lines) {
  if (lines.empty()) return rt::Error("the trace is empty");
  auto header = json::parse(lines.front(), nullptr, false);
  if (header.is_discarded() || !header.is_object() || header.value("format", std::string()) != "spokewire-trace") {
    return rt::Error("not a spokewire trace: its first line has no \"format\":\"spokewire-trace\"");
  }
  Builder builder;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto event = json::parse(lines[i], nullptr, false);
    if (event.is_discarded() || !event.is_object()) continue;  // a line a crash cut short
    try {
      builder.add(event);
    } catch (const json::exception&) {
      // A field of an unexpected type: the line tells nothing this reader knows.
    }
  }
  auto timeline = std::move(builder).finish();
  timeline.header = std::move(header);
  return timeline;
}

rt::Result<Timeline> load_timeline(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return rt::Error("cannot read the trace " + path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(std::move(line));
  return read_timeline(lines);
}

}  // namespace spokewire::diagnosis
