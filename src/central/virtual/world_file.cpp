#include "central/virtual/world_file.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

namespace central::virt {
namespace {

using nlohmann::json;

// Thrown inside this file only: validation reads far better without a
// result check after every field. parse_world turns it into an error value.
struct Invalid {
  std::string text;
};

constexpr std::int64_t max_ms = 86'400'000;  // a day is plenty for any scenario

// A JSON value together with where it sits in the file.
struct Node {
  const json& value;
  std::string path;

  [[noreturn]] void fail(std::string_view reason) const {
    throw Invalid{(path.empty() ? std::string("top level") : path) + ": " + std::string(reason)};
  }
  Node child(std::string_view key) const {
    return {value.at(std::string(key)), path.empty() ? std::string(key) : path + "." + std::string(key)};
  }
  Node item(std::size_t index) const { return {value.at(index), path + "[" + std::to_string(index) + "]"}; }
  bool has(std::string_view key) const { return value.contains(std::string(key)); }
  Node required(std::string_view key) const {
    if (!has(key)) throw Invalid{(path.empty() ? "" : path + ".") + std::string(key) + ": missing"};
    return child(key);
  }
};

void require_object(const Node& n) {
  if (!n.value.is_object()) n.fail("expected an object");
}

void require_list(const Node& n) {
  if (!n.value.is_array()) n.fail("expected a list");
}

bool boolean(const Node& n) {
  if (!n.value.is_boolean()) n.fail("expected true or false");
  return n.value.get<bool>();
}

std::string text(const Node& n) {
  if (!n.value.is_string()) n.fail("expected a text");
  return n.value.get<std::string>();
}

std::int64_t integer(const Node& n, std::int64_t low, std::int64_t high) {
  if (!n.value.is_number_integer()) n.fail("expected an integer");
  // Checked as unsigned first: a huge positive number must not wrap into range.
  const bool too_big = n.value.is_number_unsigned() && n.value.get<std::uint64_t>() > static_cast<std::uint64_t>(high);
  const auto v = n.value.get<std::int64_t>();
  if (too_big || v < low || v > high) n.fail("must be between " + std::to_string(low) + " and " + std::to_string(high));
  return v;
}

double number(const Node& n, double low, double high, std::string_view range_text) {
  if (!n.value.is_number()) n.fail("expected a number");
  const double v = n.value.get<double>();
  if (!(v >= low && v <= high)) n.fail("must be between " + std::string(range_text));
  return v;
}

std::chrono::milliseconds milliseconds(const Node& n) {
  return std::chrono::milliseconds(integer(n, 0, max_ms));
}

Uuid uuid(const Node& n) {
  auto parsed = n.value.is_string() ? Uuid::parse(n.value.get<std::string>()) : std::nullopt;
  if (!parsed) n.fail("expected a 16-bit hex number such as \"2A63\" or a full 128-bit UUID");
  return *parsed;
}

std::vector<Uuid> uuid_list(const Node& n) {
  require_list(n);
  std::vector<Uuid> list;
  for (std::size_t i = 0; i < n.value.size(); ++i) list.push_back(uuid(n.item(i)));
  return list;
}

std::optional<std::string> parse_address(std::string_view t) {
  if (t.size() != 17) return std::nullopt;
  std::string upper;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (i % 3 == 2) {
      if (c != ':') return std::nullopt;
    } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
      return std::nullopt;
    }
    upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return upper;
}

std::string address(const Node& n) {
  auto parsed = parse_address(text(n));
  if (!parsed) n.fail("expected six hex bytes separated by colons, such as C4:DE:11:22:33:44");
  return *parsed;
}

struct ModelInfo {
  Model model;
  std::string_view name;
  std::vector<std::string_view> fields;  // beside the fields every device has
};

const std::vector<ModelInfo>& models() {
  static const std::vector<ModelInfo> all = {
      {Model::ftms_trainer, "ftms_trainer",
       {"power_w", "cadence_rpm", "with_cycling_power", "reject_opcodes", "reject_result", "reject_first_times",
        "unanswered_opcodes", "late_answer_opcodes", "late_answer_ms", "response_latency_ms", "report_period_ms",
        "crank_data", "refuse_control_times", "revoke_control_after_ms", "reset_after_ms", "external_target_after_ms", "external_target_w",
        "external_target_every_ms", "external_target_until_ms", "power_range", "features", "status_characteristic",
        "status_echo_step_w", "chaos_seed", "chaos_faults_per_min", "chaos_until_ms"}},
      {Model::wahoo_trainer, "wahoo_trainer",
       {"power_w", "cadence_rpm", "with_indoor_bike_data", "reject_opcodes", "reject_result", "reject_first_times",
        "unanswered_opcodes", "late_answer_opcodes", "late_answer_ms", "response_latency_ms", "report_period_ms",
        "crank_data", "refuse_control_times", "chaos_seed", "chaos_faults_per_min", "chaos_until_ms"}},
      {Model::power_meter, "power_meter", {"power_w", "cadence_rpm", "follows", "report_period_ms", "crank_data"}},
      {Model::csc_sensor, "csc_sensor", {"cadence_rpm", "report_period_ms"}},
      {Model::hr_strap, "hr_strap", {"heart_rate_bpm", "report_period_ms"}},
      {Model::generic, "generic", {}},
  };
  return all;
}

constexpr std::string_view common_device_fields[] = {
    "address",        "name",           "rssi",   "services",     "model",           "known_at_start",
    "appears_after_ms", "has_properties", "faults", "characteristics", "drop_after_ms", "silent_after_ms",
    "write_latency_ms"};

const ModelInfo& model_info(const Node& n) {
  const auto name = text(n);
  for (const auto& info : models()) {
    if (info.name == name) return info;
  }
  n.fail("unknown model '" + name +
         "' (expected ftms_trainer, wahoo_trainer, power_meter, csc_sensor, hr_strap or generic)");
}

void only_fields(const Node& n, const std::vector<std::string_view>& allowed) {
  for (const auto& [key, value] : n.value.items()) {
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) n.child(key).fail("unknown field");
  }
}

// A field of another model gets a clearer reason than "unknown field".
void only_model_fields(const Node& device, const ModelInfo& info) {
  for (const auto& [key, value] : device.value.items()) {
    const auto is = [&key = key](std::string_view f) { return f == key; };
    if (std::any_of(std::begin(common_device_fields), std::end(common_device_fields), is)) continue;
    if (std::any_of(info.fields.begin(), info.fields.end(), is)) continue;
    const bool other_model = std::any_of(models().begin(), models().end(), [&](const ModelInfo& m) {
      return std::any_of(m.fields.begin(), m.fields.end(), is);
    });
    device.child(key).fail(other_model ? "not a field of model " + std::string(info.name) : "unknown field");
  }
}

std::vector<std::uint8_t> opcode_list(const Node& n) {
  require_list(n);
  std::vector<std::uint8_t> opcodes;
  for (std::size_t i = 0; i < n.value.size(); ++i) opcodes.push_back(static_cast<std::uint8_t>(integer(n.item(i), 0, 255)));
  return opcodes;
}

// {"5": "ATT error: 0x03"}: an opcode in decimal, as reject_opcodes writes them, and the write's error.
std::map<std::uint8_t, std::string> control_point_faults(const Node& n) {
  require_object(n);
  std::map<std::uint8_t, std::string> per_opcode;
  for (const auto& [key, value] : n.value.items()) {
    const auto entry = n.child(key);
    const bool decimal = !key.empty() && key.size() <= 3 && std::all_of(key.begin(), key.end(), [](char c) {
      return std::isdigit(static_cast<unsigned char>(c));
    });
    if (!decimal || std::stoi(key) > 255) entry.fail("not an opcode from 0 to 255");
    per_opcode[static_cast<std::uint8_t>(std::stoi(key))] = text(entry);
  }
  return per_opcode;
}

Faults faults(const Node& n) {
  require_object(n);
  only_fields(n, {"properties", "connect", "discover", "notifications", "write", "subscribe", "control_point"});
  Faults f;
  const auto optional_text = [&](std::string_view key, std::optional<std::string>& out) {
    if (n.has(key)) out = text(n.child(key));
  };
  optional_text("properties", f.properties);
  optional_text("connect", f.connect);
  optional_text("discover", f.discover);
  optional_text("notifications", f.notifications);
  optional_text("write", f.write);
  if (n.has("subscribe")) {
    const auto subscribe = n.child("subscribe");
    require_object(subscribe);
    for (const auto& [key, value] : subscribe.value.items()) {
      const auto entry = subscribe.child(key);
      auto characteristic = Uuid::parse(key);
      if (!characteristic) entry.fail("not a characteristic UUID");
      f.subscribe[*characteristic] = text(entry);
    }
  }
  if (n.has("control_point")) f.control_point = control_point_faults(n.child("control_point"));
  return f;
}

Follows follows(const Node& n) {
  require_object(n);
  only_fields(n, {"device", "scale"});
  Follows f;
  f.device = address(n.required("device"));
  if (n.has("scale")) f.scale = number(n.child("scale"), 0.0, 10.0, "0 and 10");
  return f;
}

TargetRange power_range(const Node& n) {
  require_list(n);
  if (n.value.size() != 3) n.fail("expected [min, max, step] in watts");
  TargetRange range;
  range.min = static_cast<std::int16_t>(integer(n.item(0), -32768, 32767));
  range.max = static_cast<std::int16_t>(integer(n.item(1), -32768, 32767));
  range.step = static_cast<std::uint16_t>(integer(n.item(2), 1, 65535));
  if (range.min > range.max) n.fail("the minimum must not exceed the maximum");
  return range;
}

TargetFeatures features(const Node& n) {
  require_list(n);
  TargetFeatures offered{false, false, false, false};
  for (std::size_t i = 0; i < n.value.size(); ++i) {
    const auto item = n.item(i);
    const auto name = text(item);
    if (name == "power") {
      offered.power = true;
    } else if (name == "simulation") {
      offered.simulation = true;
    } else if (name == "resistance") {
      offered.resistance = true;
    } else if (name == "inclination") {
      offered.inclination = true;
    } else {
      item.fail("unknown feature '" + name + "' (expected power, simulation, resistance or inclination)");
    }
  }
  return offered;
}

// A field that means something only beside another.
void needs(const Node& n, std::string_view field, std::string_view other) {
  if (n.has(field) && !n.has(other)) n.child(field).fail("needs " + std::string(other));
}

// The time and the watts make sense only together; the period and its end only with them.
std::optional<ExternalTarget> external_target(const Node& n) {
  needs(n, "external_target_until_ms", "external_target_every_ms");
  needs(n, "external_target_every_ms", "external_target_after_ms");
  const bool has_time = n.has("external_target_after_ms");
  const bool has_watts = n.has("external_target_w");
  if (!has_time && !has_watts) return std::nullopt;
  if (!has_watts) n.child("external_target_after_ms").fail("needs external_target_w");
  if (!has_time) n.child("external_target_w").fail("needs external_target_after_ms");
  ExternalTarget other{milliseconds(n.child("external_target_after_ms")),
                       static_cast<std::int16_t>(integer(n.child("external_target_w"), 0, 32767))};
  if (n.has("external_target_every_ms")) {
    other.every = std::chrono::milliseconds(integer(n.child("external_target_every_ms"), 100, max_ms));
  }
  if (n.has("external_target_until_ms")) other.until = milliseconds(n.child("external_target_until_ms"));
  return other;
}

// The seed and the rate make sense only together.
std::optional<Chaos> chaos(const Node& n) {
  needs(n, "chaos_until_ms", "chaos_seed");
  needs(n, "chaos_seed", "chaos_faults_per_min");
  needs(n, "chaos_faults_per_min", "chaos_seed");
  if (!n.has("chaos_seed")) return std::nullopt;
  Chaos settings;
  // Integers beyond 2^53 would not survive many a JSON writer.
  settings.seed = static_cast<std::uint64_t>(integer(n.child("chaos_seed"), 0, 9'007'199'254'740'991));
  settings.faults_per_min = number(n.child("chaos_faults_per_min"), 0.01, 600.0, "0.01 and 600");
  if (n.has("chaos_until_ms")) settings.until = milliseconds(n.child("chaos_until_ms"));
  return settings;
}

void read_control_faults(const Node& n, DeviceDescription& d) {
  if (n.has("refuse_control_times")) {
    d.refuse_control_times = static_cast<unsigned>(integer(n.child("refuse_control_times"), 0, 1'000'000));
  }
  if (n.has("revoke_control_after_ms")) d.revoke_control_after = milliseconds(n.child("revoke_control_after_ms"));
  if (n.has("reset_after_ms")) d.reset_after = milliseconds(n.child("reset_after_ms"));
  d.external_target = external_target(n);
  if (n.has("power_range")) d.power_range = power_range(n.child("power_range"));
  if (n.has("features")) d.features = features(n.child("features"));
  if (n.has("status_characteristic")) d.status_characteristic = boolean(n.child("status_characteristic"));
  if (n.has("status_echo_step_w")) {
    d.status_echo_step_w = static_cast<std::uint16_t>(integer(n.child("status_echo_step_w"), 1, 1000));
  }
  d.chaos = chaos(n);
}

void read_model_fields(const Node& n, DeviceDescription& d) {
  if (n.has("power_w")) d.power_w = static_cast<std::uint16_t>(integer(n.child("power_w"), 0, 32767));
  if (n.has("cadence_rpm")) d.cadence_rpm = number(n.child("cadence_rpm"), 0.0, 240.0, "0 and 240");
  if (n.has("heart_rate_bpm")) {
    d.heart_rate_bpm = static_cast<std::uint8_t>(integer(n.child("heart_rate_bpm"), 0, 255));
  }
  if (n.has("with_cycling_power")) d.with_cycling_power = boolean(n.child("with_cycling_power"));
  if (n.has("with_indoor_bike_data")) d.with_indoor_bike_data = boolean(n.child("with_indoor_bike_data"));
  if (n.has("reject_opcodes")) d.reject_opcodes = opcode_list(n.child("reject_opcodes"));
  if (n.has("reject_result")) d.reject_result = static_cast<std::uint8_t>(integer(n.child("reject_result"), 0, 255));
  if (n.has("reject_first_times")) {
    d.reject_first_times = static_cast<unsigned>(integer(n.child("reject_first_times"), 0, 1'000'000));
  }
  if (n.has("unanswered_opcodes")) d.unanswered_opcodes = opcode_list(n.child("unanswered_opcodes"));
  needs(n, "late_answer_opcodes", "late_answer_ms");
  needs(n, "late_answer_ms", "late_answer_opcodes");
  if (n.has("late_answer_opcodes")) d.late_answer_opcodes = opcode_list(n.child("late_answer_opcodes"));
  if (n.has("late_answer_ms")) d.late_answer = milliseconds(n.child("late_answer_ms"));
  if (n.has("follows")) d.follows = follows(n.child("follows"));
  if (n.has("response_latency_ms")) d.response_latency = milliseconds(n.child("response_latency_ms"));
  if (n.has("report_period_ms")) {
    d.report_period = std::chrono::milliseconds(integer(n.child("report_period_ms"), 10, 60'000));
  }
  if (n.has("crank_data")) d.crank_data = boolean(n.child("crank_data"));
  read_control_faults(n, d);
}

DeviceDescription device(const Node& n) {
  require_object(n);
  const auto address_node = n.required("address");
  const auto& info = model_info(n.required("model"));
  only_model_fields(n, info);

  DeviceDescription d;
  d.model = info.model;
  d.address = address(address_node);
  if (n.has("name")) d.name = text(n.child("name"));
  if (n.has("rssi")) d.rssi = static_cast<std::int16_t>(integer(n.child("rssi"), -128, 127));
  if (n.has("services")) d.services = uuid_list(n.child("services"));
  if (n.has("known_at_start")) d.known_at_start = boolean(n.child("known_at_start"));
  if (n.has("appears_after_ms")) d.appears_after = milliseconds(n.child("appears_after_ms"));
  if (n.has("has_properties")) d.has_properties = boolean(n.child("has_properties"));
  if (n.has("characteristics")) d.characteristics = uuid_list(n.child("characteristics"));
  if (n.has("faults")) d.faults = faults(n.child("faults"));
  if (n.has("drop_after_ms")) d.drop_after = milliseconds(n.child("drop_after_ms"));
  if (n.has("silent_after_ms")) d.silent_after = milliseconds(n.child("silent_after_ms"));
  if (n.has("write_latency_ms")) d.write_latency = milliseconds(n.child("write_latency_ms"));
  read_model_fields(n, d);
  return d;
}

bool is_trainer(Model m) { return m == Model::ftms_trainer || m == Model::wahoo_trainer; }

// Addresses are unique, and a power meter follows a trainer of this world.
void check_references(const Node& list, const std::vector<DeviceDescription>& devices) {
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const auto path = list.path + "[" + std::to_string(i) + "]";
    for (std::size_t j = 0; j < i; ++j) {
      if (devices[j].address == devices[i].address) {
        throw Invalid{path + ".address: " + devices[i].address + " is already used by devices[" +
                      std::to_string(j) + "]"};
      }
    }
    if (!devices[i].follows) continue;
    const auto& target = devices[i].follows->device;
    const auto found = std::find_if(devices.begin(), devices.end(),
                                    [&](const DeviceDescription& d) { return d.address == target; });
    if (found == devices.end()) throw Invalid{path + ".follows.device: no device has the address " + target};
    if (!is_trainer(found->model)) {
      throw Invalid{path + ".follows.device: " + target + " is not an ftms_trainer or wahoo_trainer"};
    }
  }
}

WorldDescription world(const Node& root) {
  require_object(root);
  only_fields(root, {"adapter", "devices"});
  WorldDescription w;
  if (root.has("adapter")) w.adapter = boolean(root.child("adapter"));
  if (!root.has("devices")) return w;
  const auto list = root.child("devices");
  require_list(list);
  for (std::size_t i = 0; i < list.value.size(); ++i) w.devices.push_back(device(list.item(i)));
  check_references(list, w.devices);
  return w;
}

// nlohmann's texts start with an internal tag such as "[json.exception.parse_error.101] ".
std::string without_tag(std::string_view what) {
  const auto end = what.find("] ");
  return std::string(what.starts_with('[') && end != std::string_view::npos ? what.substr(end + 2) : what);
}

rt::Result<std::string> read_file(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return rt::Error("cannot read: " + std::string(std::strerror(errno)));
  std::string content;
  char buffer[4096];
  while (const auto n = std::fread(buffer, 1, sizeof buffer, file.get())) content.append(buffer, n);
  if (std::ferror(file.get())) return rt::Error("cannot read: " + std::string(std::strerror(errno)));
  return content;
}

}  // namespace

rt::Result<WorldDescription> parse_world(std::string_view json_text) {
  json document;
  try {
    document = json::parse(json_text);
  } catch (const json::parse_error& e) {
    return rt::Error("invalid JSON: " + without_tag(e.what()));
  }
  try {
    return world(Node{document, ""});
  } catch (const Invalid& invalid) {
    return rt::Error(invalid.text);
  }
}

rt::Result<WorldDescription> load_world_file(const std::string& path) {
  auto content = read_file(path);
  auto description = content ? parse_world(*content) : rt::Result<WorldDescription>(content.error());
  if (!description) return description.error().context("virtual world file '" + path + "'");
  return description;
}

}  // namespace central::virt
