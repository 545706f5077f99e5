#include "central/replay/recording.hpp"

#include <fstream>

#include <nlohmann/json.hpp>

namespace central::replay {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

std::optional<std::vector<std::uint8_t>> from_hex(const std::string& text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    std::uint8_t byte = 0;
    for (const char c : text.substr(i, 2)) {
      byte = static_cast<std::uint8_t>(byte << 4);
      if (c >= '0' && c <= '9') byte |= static_cast<std::uint8_t>(c - '0');
      else if (c >= 'a' && c <= 'f') byte |= static_cast<std::uint8_t>(c - 'a' + 10);
      else return std::nullopt;
    }
    bytes.push_back(byte);
  }
  return bytes;
}

std::optional<std::string> error_of(const json& event) {
  if (event.value("ok", true)) return std::nullopt;
  return event.value("error", std::string("failed"));
}

// What is built while the lines are read: the device's current connection
// and the write that its answers follow.
struct DeviceBuilder {
  RecordedDevice device;
  std::optional<std::int64_t> connected_ms;  // the current episode's connect
  Exchange* last_exchange = nullptr;
  std::optional<Uuid> answered;      // the characteristic written last
  std::int64_t exchange_ms = 0;      // when that write was acknowledged
  std::optional<std::int64_t> last_answer_ms;
};

class Reader {
 public:
  rt::Status add(const json& event);
  Recording finish() &&;

 private:
  DeviceBuilder& builder(const std::string& address);
  rt::Status add_device_event(const std::string& ev, const json& event, std::int64_t ms);
  void add_notification(DeviceBuilder& b, const json& event, std::int64_t ms, const Uuid& uuid);

  Recording recording_;
  std::map<std::string, std::size_t> index_;
  std::vector<DeviceBuilder> builders_;
};

DeviceBuilder& Reader::builder(const std::string& address) {
  auto [it, added] = index_.emplace(address, builders_.size());
  if (added) {
    builders_.emplace_back();
    builders_.back().device.properties.address = address;
  }
  return builders_[it->second];
}

rt::Status Reader::add(const json& event) {
  const auto ev = event.value("ev", std::string());
  const auto ms = event.value("ms", std::int64_t{0});
  if (ev == "adapters") {
    recording_.adapter = event.value("ok", false) && event.value("count", 0) > 0;
    return {};
  }
  if (!event.contains("address") || !event["address"].is_string()) return {};
  return add_device_event(ev, event, ms);
}

// An answer is a notification on the characteristic just written, or one
// that follows such an answer in the same millisecond (a trainer's status
// after its control point's answer).
void Reader::add_notification(DeviceBuilder& b, const json& event, std::int64_t ms, const Uuid& uuid) {
  auto value = from_hex(event.value("hex", std::string()));
  if (!value) return;
  Notification notification{uuid, std::move(*value)};
  const bool answer = b.last_exchange && (uuid == b.answered || b.last_answer_ms == ms);
  if (answer) {
    b.last_exchange->answers.push_back({milliseconds(std::max<std::int64_t>(0, ms - b.exchange_ms)), notification});
    b.last_answer_ms = ms;
    return;
  }
  b.last_answer_ms.reset();
  b.device.episodes.back().notifications.push_back({milliseconds(ms - *b.connected_ms), notification});
}

rt::Status Reader::add_device_event(const std::string& ev, const json& event, std::int64_t ms) {
  auto& b = builder(event["address"].get<std::string>());
  if (ev == "adv") {
    auto& p = b.device.properties;
    if (event.contains("name")) p.local_name = event["name"].get<std::string>();
    if (event.contains("rssi")) p.rssi = event["rssi"].get<std::int16_t>();
    p.services.clear();
    for (const auto& s : event.value("services", json::array())) {
      if (auto uuid = Uuid::parse(s.get<std::string>())) p.services.push_back(*uuid);
    }
    return {};
  }
  if (ev == "connect") {
    b.device.episodes.emplace_back();
    b.device.episodes.back().connect_error = error_of(event);
    b.connected_ms = ms;
    b.last_exchange = nullptr;
    b.last_answer_ms.reset();
    return {};
  }
  if (!b.connected_ms || b.device.episodes.empty()) return {};  // before any connection
  auto& episode = b.device.episodes.back();
  const auto uuid = Uuid::parse(event.value("uuid", std::string()));
  if (ev == "discover") {
    episode.discover_error = error_of(event);
    for (const auto& c : event.value("characteristics", json::array())) {
      if (auto parsed = Uuid::parse(c.get<std::string>())) episode.characteristics.push_back(*parsed);
    }
  } else if (ev == "subscribe" && uuid) {
    if (auto error = error_of(event)) episode.subscribe_errors[*uuid] = *error;
  } else if (ev == "notifications") {
    episode.notifications_error = error_of(event);
  } else if (ev == "notify" && uuid) {
    add_notification(b, event, ms, *uuid);
  } else if (ev == "write" && uuid) {
    auto value = from_hex(event.value("hex", std::string()));
    if (!value) return rt::Error("a write's bytes are not hex at ms " + std::to_string(ms));
    auto& queue = episode.exchanges[*uuid];
    queue.push_back({{std::move(*value), error_of(event), milliseconds(event.value("ack_ms", 0))}, {}});
    b.last_exchange = &queue.back();
    b.answered = *uuid;
    b.exchange_ms = ms;
    b.last_answer_ms.reset();
  } else if (ev == "read" && uuid) {
    auto value = from_hex(event.value("hex", std::string()));
    if (auto error = error_of(event)) {
      episode.reads[*uuid].push_back(rt::Error(*error));
    } else if (value) {
      episode.reads[*uuid].push_back(std::move(*value));
    }
  } else if (ev == "stream_end") {
    episode.link_lost = milliseconds(ms - *b.connected_ms);
  }
  return {};
}

Recording Reader::finish() && {
  for (auto& b : builders_) recording_.devices.push_back(std::move(b.device));
  return std::move(recording_);
}

}  // namespace

rt::Result<Recording> read_recording(const std::vector<std::string>& lines) {
  if (lines.empty()) return rt::Error("the trace is empty");
  const auto header = json::parse(lines.front(), nullptr, false);
  if (header.is_discarded() || !header.is_object() || header.value("format", std::string()) != "spokewire-trace") {
    return rt::Error("not a spokewire trace: its first line has no \"format\":\"spokewire-trace\"");
  }
  Reader reader;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].empty()) continue;
    const auto event = json::parse(lines[i], nullptr, false);
    // A crash may cut the last line short.
    if (event.is_discarded() || !event.is_object()) {
      if (i + 1 == lines.size()) break;
      return rt::Error("line " + std::to_string(i + 1) + " of the trace is not a JSON object");
    }
    try {
      if (auto added = reader.add(event); !added) return added.error();
    } catch (const json::exception& e) {
      return rt::Error("line " + std::to_string(i + 1) + " of the trace: " + e.what());
    }
  }
  return std::move(reader).finish();
}

rt::Result<Recording> load_recording(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return rt::Error("cannot read the trace " + path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(std::move(line));
  auto recording = read_recording(lines);
  if (!recording) return recording.error().context(path);
  return recording;
}

}  // namespace central::replay
