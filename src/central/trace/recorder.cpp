#include "central/trace/recorder.hpp"

#include <chrono>
#include <ctime>

#include "runtime/platform/utc_time.hpp"

namespace central::trace {
namespace {

constexpr auto telemetry_interval = std::chrono::seconds(1);

std::string utc_now() {
  const auto now = std::chrono::system_clock::now();
  const auto seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  const std::tm calendar = rt::platform::utc_calendar(seconds);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &calendar);
  char with_millis[48];
  std::snprintf(with_millis, sizeof with_millis, "%s.%03dZ", text, static_cast<int>(millis));
  return with_millis;
}

std::string header_line(const RunInfo& run) {
  return nlohmann::json{{"format", format_name},         {"version", format_version},
                        {"spokewire", run.spokewire_version}, {"platform", run.platform},
                        {"backend", run.backend},        {"start", utc_now()}}
      .dump();
}

}  // namespace

std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const auto byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 0xf];
  }
  return text;
}

std::string uuid_text(const Uuid& uuid) {
  const auto& b = uuid.bytes();
  const auto number = static_cast<std::uint16_t>(b[2] << 8 | b[3]);
  if (uuid == Uuid::from_short(number)) return hex(std::span(b).subspan(2, 2));
  return uuid.to_string();
}

Recorder::Recorder(RunInfo run, std::optional<TraceFile> file, bool anonymise, rt::Clock::time_point start)
    : file_(std::move(file)), start_(start) {
  if (anonymise) {
    anonymiser_.emplace();
    run.backend = Anonymiser::backend_kind(run.backend);
  }
  header_ = header_line(run);
  if (file_) file_->write_line(header_);
}

std::int64_t Recorder::offset_ms(rt::Clock::time_point now) const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - start_).count();
}

void Recorder::record(std::string_view ev, nlohmann::json fields, rt::Clock::time_point now) {
  const auto ms = offset_ms(now);
  // "ms" and "ev" lead the line, so a reader's eye finds them.
  nlohmann::ordered_json line{{"ms", ms}, {"ev", ev}};
  if (anonymiser_) anonymiser_->apply(fields);
  for (auto& [key, value] : fields.items()) line[key] = std::move(value);
  auto text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (file_) file_->write_line(text);
  ring_.add(ms, std::move(text));
}

void Recorder::telemetry(const std::string& text, rt::Clock::time_point now) {
  if (last_telemetry_ && now - *last_telemetry_ < telemetry_interval) return;
  last_telemetry_ = now;
  record("telemetry", {{"text", text}}, now);
}

std::vector<std::string> Recorder::recent() const {
  auto lines = ring_.lines();
  lines.insert(lines.begin(), header_);
  return lines;
}

}  // namespace central::trace
