#include "spokewire/protocol/outbound.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "spokewire/protocol/value_text.hpp"
#include "support/random_text.hpp"
#include "trainer/codec/round_saturate.hpp"

namespace spokewire {
namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

TEST(TelemetryText, DefaultFrameIsTheNoTrainerMessage) {
  EXPECT_EQ(telemetry_text(TelemetryFrame{}),
            R"({"cadence":0.0,"connected":false,"control":"none","device":"","erg_adjust_w":0,)"
            R"("has_power":false,"heart_rate":0,"power":0,"sources":{)"
            R"("cadence":{"connected":false,"device":"","source":"auto"},)"
            R"("heart_rate":{"connected":false,"device":"","source":"none"},)"
            R"("power":{"connected":false,"device":"","source":"trainer"}},)"
            R"("speed_kmh":null,"t":"telemetry"})");
}

TEST(TelemetryText, ChosenValuesReplaceTheTrainersOwn) {
  TelemetryFrame frame;
  frame.trainer = trainer::Telemetry{true, "KICKR CORE 5A1B", trainer::ControlProtocol::Ftms,
                                     250, 90.0f, 32.5f};
  frame.power = 251.5f;
  frame.cadence = 85.3f;
  frame.heart_rate = 142.4f;
  frame.has_power = true;
  frame.erg_adjust_w = -12;
  frame.sources.power = {"C4:DE:11:22:33:44", "ASSIOMA 1", true};
  frame.sources.cadence = {"auto", "ASSIOMA 1", true};
  frame.sources.heart_rate = {"sim", "Simulated HR", false};
  EXPECT_EQ(telemetry_text(frame),
            R"({"cadence":85.30000305175781,"connected":true,"control":"ftms",)"
            R"("device":"KICKR CORE 5A1B","erg_adjust_w":-12,"has_power":true,"heart_rate":142,)"
            R"("power":252,"sources":{)"
            R"("cadence":{"connected":true,"device":"ASSIOMA 1","source":"auto"},)"
            R"("heart_rate":{"connected":false,"device":"Simulated HR","source":"sim"},)"
            R"("power":{"connected":true,"device":"ASSIOMA 1","source":"C4:DE:11:22:33:44"}},)"
            R"("speed_kmh":32.5,"t":"telemetry"})");
}

TEST(TelemetryText, ControlProtocolNames) {
  TelemetryFrame frame;
  frame.trainer.control = trainer::ControlProtocol::Wahoo;
  EXPECT_NE(telemetry_text(frame).find(R"("control":"wahoo")"), std::string::npos);
  frame.trainer.control = trainer::ControlProtocol::Sim;
  EXPECT_NE(telemetry_text(frame).find(R"("control":"sim")"), std::string::npos);
}

// Power and heart rate are rounded half away from zero and saturated to 32
// bits; a value that is not a number is 0.
struct RoundCase {
  std::optional<float> value;
  std::int64_t written;
};

void PrintTo(const RoundCase& c, std::ostream* os) {
  *os << (c.value ? std::to_string(*c.value) : "absent");
}

class RoundedInteger : public testing::TestWithParam<RoundCase> {};

TEST_P(RoundedInteger, PowerAndHeartRate) {
  TelemetryFrame frame;
  frame.power = GetParam().value;
  frame.heart_rate = GetParam().value;
  const auto message = nlohmann::json::parse(telemetry_text(frame));
  EXPECT_EQ(message.at("power").get<std::int64_t>(), GetParam().written);
  EXPECT_EQ(message.at("heart_rate").get<std::int64_t>(), GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(Table, RoundedInteger,
                         testing::Values(RoundCase{std::nullopt, 0}, RoundCase{150.0f, 150},
                                         RoundCase{0.5f, 1}, RoundCase{-0.5f, -1},
                                         RoundCase{2.5f, 3}, RoundCase{2.49f, 2},
                                         RoundCase{nan, 0}, RoundCase{3e9f, 2147483647},
                                         RoundCase{-3e9f, -2147483648LL},
                                         RoundCase{infinity, 2147483647}));

// Cadence and speed are floats widened to double; not finite is null.
struct FloatCase {
  std::optional<float> value;
  std::string written;
};

void PrintTo(const FloatCase& c, std::ostream* os) { *os << c.written; }

class WrittenFloat : public testing::TestWithParam<FloatCase> {};

TEST_P(WrittenFloat, CadenceAndSpeed) {
  TelemetryFrame frame;
  frame.cadence = GetParam().value;
  frame.trainer.speed_kmh = GetParam().value;
  const std::string text = telemetry_text(frame);
  EXPECT_NE(text.find(R"("cadence":)" + GetParam().written + ","), std::string::npos) << text;
  const std::string speed = GetParam().value ? GetParam().written : "null";
  EXPECT_NE(text.find(R"("speed_kmh":)" + speed + ","), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Table, WrittenFloat,
                         testing::Values(FloatCase{std::nullopt, "0.0"}, FloatCase{0.0f, "0.0"},
                                         FloatCase{90.0f, "90.0"}, FloatCase{72.5f, "72.5"},
                                         FloatCase{85.3f, "85.30000305175781"},
                                         FloatCase{nan, "null"}, FloatCase{infinity, "null"},
                                         FloatCase{-infinity, "null"}));

TEST(ScanResultText, NoDevicesIsAnEmptyList) {
  EXPECT_EQ(scan_result_text({}), R"({"devices":[],"t":"scan_result"})");
}

TEST(ScanResultText, DevicesKeepTheirOrderAndSortTheirKeys) {
  const std::vector<trainer::ble::DeviceInfo> devices = {
      {"C4:DE:11:22:33:44", "KICKR CORE 5A1B", -48,
       {trainer::ble::kind_trainer, trainer::ble::kind_power, trainer::ble::kind_cadence}},
      {"00:11:22:33:44:55", "", std::nullopt, {trainer::ble::kind_heart_rate}},
  };
  EXPECT_EQ(scan_result_text(devices),
            R"({"devices":[{"id":"C4:DE:11:22:33:44","kinds":["trainer","power","cadence"],)"
            R"("name":"KICKR CORE 5A1B","rssi":-48},{"id":"00:11:22:33:44:55",)"
            R"("kinds":["heart_rate"],"name":"","rssi":null}],"t":"scan_result"})");
}

TEST(ScanResultText, NonAsciiNamesAreWrittenAsIs) {
  const std::vector<trainer::ble::DeviceInfo> devices = {
      {"AA:BB:CC:DD:EE:FF", "V\xC3\xA9lo \xE2\x9C\x93", -70, {trainer::ble::kind_power}}};
  EXPECT_NE(scan_result_text(devices).find("\"name\":\"V\xC3\xA9lo \xE2\x9C\x93\""),
            std::string::npos);
}

TEST(ScanResultText, InvalidUtf8InANameIsReplacedNotThrown) {
  const std::vector<trainer::ble::DeviceInfo> devices = {
      {"AA:BB:CC:DD:EE:FF", "HR\xFF\xFE", std::nullopt, {trainer::ble::kind_heart_rate}}};
  std::string text;
  ASSERT_NO_THROW(text = scan_result_text(devices));
  EXPECT_NE(text.find("\"name\":\"HR\xEF\xBF\xBD\xEF\xBF\xBD\""), std::string::npos) << text;
}

TEST(ErrorText, MessageThenTag) {
  EXPECT_EQ(error_text("bad message: missing field `t` at line 1 column 2"),
            R"({"message":"bad message: missing field `t` at line 1 column 2","t":"error"})");
}

TEST(ErrorText, EscapesWhatJsonRequires) {
  EXPECT_EQ(error_text("say \"hi\"\\\n\x01 caf\xC3\xA9"),
            R"({"message":"say \"hi\"\\\n\u0001 caf)" "\xC3\xA9" R"(","t":"error"})");
}

TEST(LogText, MembersInKeyOrderWithTheMessageEscaped) {
  EXPECT_EQ(log_text({"2026-12-17T05:01:02.345Z", "warn", "trainer::ble", "trainer connection lost: \"x\"\n"}),
            R"({"level":"warn","message":"trainer connection lost: \"x\"\n","t":"log","target":"trainer::ble",)"
            R"("time":"2026-12-17T05:01:02.345Z"})");
}


// The texts as the bridge first wrote them: a nlohmann document per message
// (its objects are maps, so keys come out in byte order), written out with
// nlohmann's escapes and the bridge's float layout. The writer must produce
// the same bytes for any message.
namespace earlier {

using nlohmann::json;

void append_document(std::string& out, const json& value) {
  switch (value.type()) {
    case json::value_t::object: {
      out += '{';
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (it != value.begin()) out += ',';
        out += json(it.key()).dump();
        out += ':';
        append_document(out, it.value());
      }
      out += '}';
      return;
    }
    case json::value_t::array: {
      out += '[';
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (it != value.begin()) out += ',';
        append_document(out, *it);
      }
      out += ']';
      return;
    }
    case json::value_t::number_float: append_shortest_float(out, value.get<double>()); return;
    default: out += value.dump(-1, ' ', false, json::error_handler_t::replace); return;
  }
}

std::string text_of(const json& document) {
  std::string out;
  append_document(out, document);
  return out;
}

json float_or_null(float value) {
  if (!std::isfinite(value)) return nullptr;
  return static_cast<double>(value);
}

json rounded(const std::optional<float>& value) {
  return value ? trainer::codec::round_saturate<std::int32_t>(*value) : 0;
}

json source_object(const SourceEntry& entry) {
  return {{"connected", entry.connected}, {"device", entry.device}, {"source", entry.source}};
}

std::string telemetry_text(const TelemetryFrame& frame) {
  const auto& trainer = frame.trainer;
  json message = json::object();
  message["connected"] = trainer.connected;
  message["device"] = trainer.device;
  message["control"] = std::string(trainer::json_name(trainer.control));
  message["speed_kmh"] = trainer.speed_kmh ? float_or_null(*trainer.speed_kmh) : nullptr;
  message["t"] = "telemetry";
  message["power"] = rounded(frame.power);
  message["cadence"] = frame.cadence ? float_or_null(*frame.cadence) : json(0.0);
  message["heart_rate"] = rounded(frame.heart_rate);
  message["has_power"] = frame.has_power;
  message["erg_adjust_w"] = frame.erg_adjust_w;
  message["sources"] = {{"power", source_object(frame.sources.power)},
                        {"cadence", source_object(frame.sources.cadence)},
                        {"heart_rate", source_object(frame.sources.heart_rate)}};
  return text_of(message);
}

std::string scan_result_text(const std::vector<trainer::ble::DeviceInfo>& devices) {
  json list = json::array();
  for (const auto& device : devices) {
    json kinds = json::array();
    for (const std::string_view kind : device.kinds) kinds.push_back(std::string(kind));
    list.push_back({{"id", device.id},
                    {"name", device.name},
                    {"rssi", device.rssi ? json(*device.rssi) : json(nullptr)},
                    {"kinds", kinds}});
  }
  return text_of({{"devices", list}, {"t", "scan_result"}});
}

std::string error_text(std::string_view message) {
  return text_of({{"message", std::string(message)}, {"t", "error"}});
}

std::string log_text(const LogLine& line) {
  return text_of({{"level", std::string(line.level)},
                  {"message", std::string(line.message)},
                  {"t", "log"},
                  {"target", std::string(line.target)},
                  {"time", std::string(line.time)}});
}

}  // namespace earlier

// Random messages: any float (not finite, huge, tiny, a ride's own), any
// rounding edge, and texts with escapes and broken UTF-8.
class RandomMessages {
 public:
  TelemetryFrame telemetry() {
    TelemetryFrame frame;
    frame.trainer = trainer::Telemetry{coin(), text(), control(), static_cast<std::int16_t>(random_()),
                                       any_float(), maybe_float()};
    frame.power = maybe_float();
    frame.cadence = maybe_float();
    frame.heart_rate = maybe_float();
    frame.has_power = coin();
    frame.erg_adjust_w = static_cast<std::int32_t>(random_());
    for (auto* entry : {&frame.sources.power, &frame.sources.cadence, &frame.sources.heart_rate}) {
      *entry = {text(), text(), coin()};
    }
    return frame;
  }

  std::vector<trainer::ble::DeviceInfo> devices() {
    static constexpr std::string_view kinds[] = {trainer::ble::kind_trainer, trainer::ble::kind_power,
                                                 trainer::ble::kind_cadence, trainer::ble::kind_heart_rate};
    std::vector<trainer::ble::DeviceInfo> list(random_() % 7);
    for (auto& device : list) {
      device.id = text();
      device.name = text();
      if (coin()) device.rssi = static_cast<std::int16_t>(random_());
      for (const auto kind : kinds) {
        if (coin()) device.kinds.push_back(kind);
      }
    }
    return list;
  }

  std::string text() { return test::random_text(random_); }

 private:
  bool coin() { return random_() % 2 == 0; }

  trainer::ControlProtocol control() {
    static constexpr trainer::ControlProtocol all[] = {trainer::ControlProtocol::None, trainer::ControlProtocol::Ftms,
                                                       trainer::ControlProtocol::Wahoo, trainer::ControlProtocol::Sim};
    return all[random_() % 4];
  }

  float any_float() {
    static constexpr float special[] = {0.0f, -0.0f, 0.5f, -0.5f, 2.5f, 85.3f, 1e-7f, 3e9f, -3e9f, 1e30f,
                                        nan, infinity, -infinity};
    switch (random_() % 3) {
      case 0: return special[random_() % std::size(special)];
      case 1: return std::bit_cast<float>(static_cast<std::uint32_t>(random_()));
      default: return std::uniform_real_distribution<float>(-10.0f, 300.0f)(random_);
    }
  }

  std::optional<float> maybe_float() { return random_() % 4 == 0 ? std::nullopt : std::optional(any_float()); }

  std::mt19937 random_{20};
};

TEST(OutboundText, SameBytesAsTheEarlierDocumentWriterForRandomMessages) {
  RandomMessages messages;
  for (int k = 0; k < 5'000; ++k) {
    const auto frame = messages.telemetry();
    ASSERT_EQ(telemetry_text(frame), earlier::telemetry_text(frame));
    const auto devices = messages.devices();
    ASSERT_EQ(scan_result_text(devices), earlier::scan_result_text(devices));
    const auto message = messages.text();
    ASSERT_EQ(error_text(message), earlier::error_text(message));
    const auto texts = std::array{messages.text(), messages.text(), messages.text(), messages.text()};
    const LogLine line{texts[0], texts[1], texts[2], texts[3]};
    ASSERT_EQ(log_text(line), earlier::log_text(line));
  }
}

}  // namespace
}  // namespace spokewire
