#include "spokewire/protocol/outbound.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "spokewire/protocol/json_text.hpp"
#include "trainer/model/control_protocol.hpp"
#include "trainer/codec/round_saturate.hpp"

namespace spokewire {
namespace {

using nlohmann::json;  // objects are std::map: keys come out in byte order

// Compact, non-ASCII written as UTF-8; a device name that is not valid UTF-8
// gets U+FFFD in place of its bad bytes instead of failing the whole message.
// Floats are written in their shortest round-trip form.
std::string compact(const json& value) { return compact_json(value); }

// A 32-bit float is widened before it is written, so 85.3f reads
// 85.30000305175781; a value that is not finite is written null.
json float_or_null(float value) {
  if (!std::isfinite(value)) return nullptr;
  return static_cast<double>(value);
}

json rounded(const std::optional<float>& value) {
  return value ? trainer::codec::round_saturate<std::int32_t>(*value) : 0;
}

json source_object(const SourceEntry& entry) {
  json object = json::object();
  object["connected"] = entry.connected;
  object["device"] = entry.device;
  object["source"] = entry.source;
  return object;
}

json telemetry_object(const trainer::Telemetry& telemetry) {
  json object = json::object();
  object["connected"] = telemetry.connected;
  object["device"] = telemetry.device;
  object["control"] = std::string(trainer::json_name(telemetry.control));
  object["power"] = telemetry.power;
  object["cadence"] = float_or_null(telemetry.cadence);
  object["speed_kmh"] = telemetry.speed_kmh ? float_or_null(*telemetry.speed_kmh) : nullptr;
  return object;
}

json device_object(const trainer::ble::DeviceInfo& device) {
  json kinds = json::array();
  for (const std::string_view kind : device.kinds) kinds.push_back(std::string(kind));
  json object = json::object();
  object["id"] = device.id;
  object["name"] = device.name;
  object["rssi"] = device.rssi ? json(*device.rssi) : json(nullptr);
  object["kinds"] = std::move(kinds);
  return object;
}

}  // namespace

std::string telemetry_text(const TelemetryFrame& frame) {
  json message = telemetry_object(frame.trainer);
  message["t"] = "telemetry";
  message["power"] = rounded(frame.power);
  message["cadence"] = frame.cadence ? float_or_null(*frame.cadence) : json(0.0);
  message["heart_rate"] = rounded(frame.heart_rate);
  message["has_power"] = frame.has_power;
  message["erg_adjust_w"] = frame.erg_adjust_w;
  json sources = json::object();
  sources["power"] = source_object(frame.sources.power);
  sources["cadence"] = source_object(frame.sources.cadence);
  sources["heart_rate"] = source_object(frame.sources.heart_rate);
  message["sources"] = std::move(sources);
  return compact(message);
}

std::string scan_result_text(const std::vector<trainer::ble::DeviceInfo>& devices) {
  json list = json::array();
  for (const auto& device : devices) list.push_back(device_object(device));
  json message = json::object();
  message["devices"] = std::move(list);
  message["t"] = "scan_result";
  return compact(message);
}

std::string error_text(std::string_view message) {
  json object = json::object();
  object["message"] = std::string(message);
  object["t"] = "error";
  return compact(object);
}

std::string log_text(const LogLine& line) {
  json object = json::object();
  object["level"] = std::string(line.level);
  object["message"] = std::string(line.message);
  object["t"] = "log";
  object["target"] = std::string(line.target);
  object["time"] = std::string(line.time);
  return compact(object);
}

}  // namespace spokewire
