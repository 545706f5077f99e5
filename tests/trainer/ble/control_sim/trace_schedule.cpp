#include "trace_schedule.hpp"

#include <cmath>
#include <fstream>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "central/uuid.hpp"
#include "spokewire/protocol/client_msg.hpp"
#include "spokewire/protocol/rider_weight.hpp"
#include "trainer/codec/ftms_capabilities.hpp"

namespace control_sim {
namespace {

using nlohmann::json;
using Bytes = std::vector<std::uint8_t>;
namespace uuids = central::uuids;
namespace ftms = trainer::codec::ftms;

std::optional<Bytes> from_hex(const std::string& text) {
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int byte = 0;
    for (const char c : text.substr(i, 2)) {
      byte <<= 4;
      if (c >= '0' && c <= '9') byte |= c - '0';
      else if (c >= 'a' && c <= 'f') byte |= c - 'a' + 10;
      else return std::nullopt;
    }
    bytes.push_back(static_cast<std::uint8_t>(byte));
  }
  return bytes;
}

std::optional<central::Uuid> uuid_of(const json& event) {
  return central::Uuid::parse(event.value("uuid", std::string()));
}

bool is_control_point(const std::optional<central::Uuid>& uuid) {
  return uuid && (*uuid == uuids::fitness_machine_control_point || *uuid == uuids::wahoo_trainer_control);
}

// The game's message as the bridge takes it: a target or a weight in range.
std::optional<TracedEvent> game_event(const std::string& text, std::int64_t ms) {
  const auto read = spokewire::read_client_msg(text);
  const auto* message = std::get_if<spokewire::ClientMsg>(&read);
  if (!message) return std::nullopt;
  TracedEvent event;
  event.at_ms = ms;
  if (const auto* erg = std::get_if<spokewire::msg::Erg>(message)) {
    event.mode = trainer::Erg{erg->watts};
  } else if (const auto* sim = std::get_if<spokewire::msg::Sim>(message)) {
    event.mode = trainer::Sim{sim->grade};
  } else if (const auto* rider = std::get_if<spokewire::msg::Rider>(message)) {
    if (!std::isfinite(rider->weight) || rider->weight < spokewire::lightest_rider_kg ||
        rider->weight > spokewire::heaviest_rider_kg) {
      return std::nullopt;  // the bridge refuses it
    }
    event.kind = TracedEvent::Kind::game_weight;
    event.weight_kg = rider->weight;
  } else {
    return std::nullopt;
  }
  return event;
}

// The first device the bridge wrote control requests to.
std::optional<std::pair<std::string, trainer::ControlProtocol>> find_trainer(const std::vector<json>& events) {
  for (const auto& event : events) {
    const auto uuid = uuid_of(event);
    if (event.value("ev", std::string()) != "write" || !is_control_point(uuid) || !event.contains("address")) continue;
    const auto protocol = *uuid == uuids::fitness_machine_control_point ? trainer::ControlProtocol::Ftms
                                                                        : trainer::ControlProtocol::Wahoo;
    return std::pair{event["address"].get<std::string>(), protocol};
  }
  return std::nullopt;
}

class Reader {
 public:
  Reader(std::string trainer, trainer::ControlProtocol protocol) {
    schedule_.trainer = std::move(trainer);
    schedule_.protocol = protocol;
    schedule_.capabilities.status_notifications = false;
  }

  void add(const json& event);
  TraceSchedule finish() && { return std::move(schedule_); }

 private:
  void add_trainer_event(const std::string& ev, const json& event, std::int64_t ms);
  void link(bool up, std::int64_t ms);
  void read_capability(const central::Uuid& uuid, const Bytes& value);
  void answer(const Bytes& value, std::int64_t ms);
  void status(Bytes value, std::int64_t ms);
  TracedWrite* latest_write(std::uint8_t opcode, bool (*wanted)(const TracedWrite&));

  TraceSchedule schedule_;
  bool seen_ = false;      // any event of the trainer so far
  bool linked_ = false;
  int connections_ = 0;
  // The current connection's writes, as (opcode, index into schedule_.writes).
  std::vector<std::pair<std::uint8_t, std::size_t>> connection_writes_;
};

void Reader::add(const json& event) {
  const auto ev = event.value("ev", std::string());
  const auto ms = event.value("ms", std::int64_t{0});
  schedule_.end_ms = std::max(schedule_.end_ms, ms);
  if (ev == "game_in") {
    if (auto game = game_event(event.value("text", std::string()), ms)) schedule_.events.push_back(std::move(*game));
    return;
  }
  if (!event.contains("address") || !event["address"].is_string() ||
      event["address"].get<std::string>() != schedule_.trainer) {
    return;
  }
  // A report's trace may begin in the middle of a connection.
  if (!seen_ && ev != "connect" && ev != "adv") link(true, ms);
  seen_ = true;
  add_trainer_event(ev, event, ms);
}

void Reader::add_trainer_event(const std::string& ev, const json& event, std::int64_t ms) {
  const bool ok = event.value("ok", true);
  const auto uuid = uuid_of(event);
  if (ev == "connect") {
    if (ok) link(true, ms);
  } else if (ev == "stream_end" || ev == "disconnect" || (ev == "link" && !event.value("connected", true))) {
    link(false, ms);
  } else if (ev == "subscribe" && ok && uuid == uuids::fitness_machine_status) {
    schedule_.capabilities.status_notifications = true;
  } else if (ev == "read" && ok && uuid && connections_ <= 1) {
    if (auto value = from_hex(event.value("hex", std::string()))) read_capability(*uuid, *value);
  } else if (ev == "write" && is_control_point(uuid)) {
    auto value = from_hex(event.value("hex", std::string()));
    if (!value || value->empty()) return;
    TracedWrite write;
    write.at_ms = ms;
    write.connection = connections_;
    write.written = std::move(*value);
    if (!ok) write.error = event.value("error", std::string("failed"));
    write.ack_ms = event.value("ack_ms", std::int64_t{0});
    auto& list = schedule_.writes[write.written[0]];
    connection_writes_.emplace_back(write.written[0], list.size());
    list.push_back(std::move(write));
  } else if (ev == "notify" && is_control_point(uuid)) {
    if (auto value = from_hex(event.value("hex", std::string()))) answer(*value, ms);
  } else if (ev == "notify" && uuid == uuids::fitness_machine_status) {
    schedule_.capabilities.status_notifications = true;  // subscribed before the trace began
    if (auto value = from_hex(event.value("hex", std::string())); value && !value->empty()) status(std::move(*value), ms);
  }
}

void Reader::link(bool up, std::int64_t ms) {
  if (up == linked_) return;
  linked_ = up;
  if (up) {
    ++connections_;
    connection_writes_.clear();
  }
  TracedEvent event;
  event.kind = up ? TracedEvent::Kind::link_back : TracedEvent::Kind::link_lost;
  event.at_ms = ms;
  schedule_.events.push_back(std::move(event));
}

// What the trainer said it offers, from its first connection.
void Reader::read_capability(const central::Uuid& uuid, const Bytes& value) {
  auto& c = schedule_.capabilities;
  if (uuid == uuids::fitness_machine_feature) {
    if (const auto features = ftms::parse_machine_features(value)) {
      c.offers_erg = features->power;
      c.offers_grade = features->simulation;
    }
  } else if (uuid == uuids::supported_power_range) {
    if (const auto range = ftms::parse_power_range(value)) {
      c.power_range = trainer::PowerRange{range->min_w, range->max_w, range->step_w};
    }
  } else if (uuid == uuids::supported_inclination_range) {
    if (const auto range = ftms::parse_inclination_range(value)) {
      c.inclination_range = trainer::LevelRange{range->min, range->max, range->step};
    }
  }
}

// The newest write of `opcode` on this connection that `wanted` accepts.
TracedWrite* Reader::latest_write(std::uint8_t opcode, bool (*wanted)(const TracedWrite&)) {
  for (auto it = connection_writes_.rbegin(); it != connection_writes_.rend(); ++it) {
    if (it->first != opcode) continue;
    auto& write = schedule_.writes[it->first][it->second];
    if (wanted(write)) return &write;
  }
  return nullptr;
}

// FTMS answers `80 opcode result`, Wahoo `result opcode`: the answer goes to
// the newest write of its opcode still without one.
void Reader::answer(const Bytes& value, std::int64_t ms) {
  if (value.size() < 2) return;
  if (schedule_.protocol == trainer::ControlProtocol::Ftms && value[0] != 0x80) return;
  auto* write = latest_write(value[1], [](const TracedWrite& w) { return !w.answer && !w.error; });
  if (!write) return;
  write->answer = value;
  write->answer_ms = ms - write->at_ms;
}

// A status is the echo of the newest write of its kind when it comes soon
// after it; anything else happened to the trainer at its own time.
void Reader::status(Bytes value, std::int64_t ms) {
  for (const auto& [opcode, list] : schedule_.writes) {
    if (ftms_echo_opcode(opcode) != value[0]) continue;
    auto* write = latest_write(opcode, [](const TracedWrite& w) { return !w.echo_ms && !w.error; });
    if (write && ms - write->at_ms <= echo_window_ms) {
      write->echo_ms = ms - write->at_ms;
      return;
    }
  }
  TracedEvent event;
  event.kind = TracedEvent::Kind::status;
  event.at_ms = ms;
  event.status = std::move(value);
  schedule_.events.push_back(std::move(event));
}

}  // namespace

std::optional<std::uint8_t> ftms_echo_opcode(std::uint8_t opcode) {
  switch (opcode) {
    case 0x03: return 0x06;  // target inclination
    case 0x04: return 0x07;  // target resistance level
    case 0x05: return 0x08;  // target power
    case 0x07: return 0x04;  // start or resume
    case 0x11: return 0x12;  // indoor bike simulation parameters
    default: return std::nullopt;
  }
}

rt::Result<TraceSchedule> read_trace_schedule(const std::vector<std::string>& lines) {
  if (lines.empty()) return rt::Error("the trace is empty");
  const auto header = json::parse(lines.front(), nullptr, false);
  if (header.is_discarded() || !header.is_object() || header.value("format", std::string()) != "spokewire-trace") {
    return rt::Error("not a spokewire trace: its first line has no \"format\":\"spokewire-trace\"");
  }
  std::vector<json> events;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].empty()) continue;
    auto event = json::parse(lines[i], nullptr, false);
    if (event.is_discarded() || !event.is_object()) {
      if (i + 1 == lines.size()) break;  // a crash may cut the last line short
      return rt::Error("line " + std::to_string(i + 1) + " of the trace is not a JSON object");
    }
    events.push_back(std::move(event));
  }
  const auto trainer = find_trainer(events);
  if (!trainer) return rt::Error("the trace has no control writes to a trainer");
  Reader reader(trainer->first, trainer->second);
  for (std::size_t i = 0; i < events.size(); ++i) {
    try {
      reader.add(events[i]);
    } catch (const json::exception& e) {
      return rt::Error("event " + std::to_string(i + 1) + " of the trace: " + e.what());
    }
  }
  return std::move(reader).finish();
}

rt::Result<TraceSchedule> load_trace_schedule(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return rt::Error("cannot read the trace " + path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(std::move(line));
  auto schedule = read_trace_schedule(lines);
  if (!schedule) return rt::Error(path + ": " + schedule.error().message());
  return schedule;
}

}  // namespace control_sim
