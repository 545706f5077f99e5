#include "spokewire/protocol/outbound.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "spokewire/protocol/json_text.hpp"
#include "trainer/codec/round_saturate.hpp"
#include "trainer/model/control_protocol.hpp"

// Every text below writes its keys in ascending byte order, at every level.

namespace spokewire {
namespace {

// The bytes of each text besides its strings, with every number and word at
// its longest, so that it is written with one allocation unless a string
// needs escapes.
constexpr std::size_t telemetry_size = 402;
constexpr std::size_t device_size = 85;
constexpr std::size_t scan_result_size = 32;
constexpr std::size_t error_size = 26;
constexpr std::size_t log_size = 57;

// Power and heart rate: rounded half away from zero, saturated, 0 when absent.
std::int64_t rounded(const std::optional<float>& value) {
  return value ? trainer::codec::round_saturate<std::int32_t>(*value) : 0;
}

// A 32-bit float is widened before it is written, so 85.3f reads
// 85.30000305175781; a value that is absent or not finite is written null.
void write_optional_float(JsonWriter& json, const std::optional<float>& value) {
  if (value) {
    json.number(*value);
  } else {
    json.null();
  }
}

void write_source(JsonWriter& json, std::string_view key, const SourceEntry& entry) {
  json.key(key)
      .begin_object()
      .key("connected").boolean(entry.connected)
      .key("device").text(entry.device)
      .key("source").text(entry.source)
      .end_object();
}

std::size_t text_sizes(const TelemetryFrame& frame) {
  std::size_t size = frame.trainer.device.size();
  for (const auto* entry : {&frame.sources.cadence, &frame.sources.heart_rate, &frame.sources.power}) {
    size += entry->device.size() + entry->source.size();
  }
  return size;
}

void write_device(JsonWriter& json, const trainer::ble::DeviceInfo& device) {
  json.begin_object().key("id").text(device.id).key("kinds").begin_array();
  for (const std::string_view kind : device.kinds) json.text(kind);
  json.end_array().key("name").text(device.name).key("rssi");
  if (device.rssi) {
    json.integer(*device.rssi);
  } else {
    json.null();
  }
  json.end_object();
}

}  // namespace

std::string telemetry_text(const TelemetryFrame& frame) {
  const auto& trainer = frame.trainer;
  JsonWriter json(telemetry_size + text_sizes(frame));
  json.begin_object()
      .key("cadence").number(frame.cadence.value_or(0.0f))
      .key("connected").boolean(trainer.connected)
      .key("control").text(trainer::json_name(trainer.control))
      .key("device").text(trainer.device)
      .key("erg_adjust_w").integer(frame.erg_adjust_w)
      .key("has_power").boolean(frame.has_power)
      .key("heart_rate").integer(rounded(frame.heart_rate))
      .key("power").integer(rounded(frame.power))
      .key("sources").begin_object();
  write_source(json, "cadence", frame.sources.cadence);
  write_source(json, "heart_rate", frame.sources.heart_rate);
  write_source(json, "power", frame.sources.power);
  json.end_object().key("speed_kmh");
  write_optional_float(json, trainer.speed_kmh);
  json.key("t").text("telemetry").end_object();
  return std::move(json).take();
}

std::string scan_result_text(const std::vector<trainer::ble::DeviceInfo>& devices) {
  std::size_t size = scan_result_size;
  for (const auto& device : devices) size += device_size + device.id.size() + device.name.size();
  JsonWriter json(size);
  json.begin_object().key("devices").begin_array();
  for (const auto& device : devices) write_device(json, device);
  json.end_array().key("t").text("scan_result").end_object();
  return std::move(json).take();
}

std::string error_text(std::string_view message) {
  JsonWriter json(error_size + message.size());
  json.begin_object().key("message").text(message).key("t").text("error").end_object();
  return std::move(json).take();
}

std::string log_text(const LogLine& line) {
  JsonWriter json(log_size + line.level.size() + line.message.size() + line.target.size() + line.time.size());
  json.begin_object()
      .key("level").text(line.level)
      .key("message").text(line.message)
      .key("t").text("log")
      .key("target").text(line.target)
      .key("time").text(line.time)
      .end_object();
  return std::move(json).take();
}

}  // namespace spokewire
