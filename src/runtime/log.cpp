#include "runtime/log.hpp"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "runtime/escaped_text.hpp"
#include "runtime/excerpt.hpp"
#include "runtime/limits.hpp"
#include "runtime/recent_log.hpp"
#include "runtime/text.hpp"

namespace rt::log {
namespace {

constexpr std::string_view all_targets[] = {spokewire, trainer_ble, trainer_sensor, trainer_virtual};

// spdlog's own names are lower-case and its level parser maps unknown words
// to "off", so levels are printed and parsed here.
class UpperLevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    static constexpr std::string_view names[] = {"TRACE", "DEBUG", "INFO ", "WARN ", "ERROR", "ERROR", "OFF  "};
    const auto name = names[static_cast<int>(msg.level)];
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<UpperLevelFlag>();
  }
};

std::optional<Level> parse_level(std::string_view word) {
  const auto lower = ascii_lowercase(word);
  if (lower == "trace") return Level::trace;
  if (lower == "debug") return Level::debug;
  if (lower == "info") return Level::info;
  if (lower == "warn" || lower == "warning") return Level::warn;
  if (lower == "error" || lower == "err") return Level::err;
  if (lower == "off") return Level::off;
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Standard output, until a write to it fails (a closed pipe, a full disk):
// from then on the lines go only to the recent-log ring and so to the status
// page, and one line on standard error says why.
class StdoutSink final : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (failed_) return;
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    const bool written = std::fwrite(line.data(), 1, line.size(), stdout) == line.size();
    if (written && std::fflush(stdout) == 0) return;
    failed_ = true;
    std::fputs("spokewire: standard output failed; the log goes on in the status page only\n", stderr);
  }
  void flush_() override {
    if (!failed_) std::fflush(stdout);
  }

 private:
  bool failed_ = false;
};

std::once_flag installed;
std::vector<Directive> active_filter{{"", Level::info}};

std::shared_ptr<spdlog::logger> logger_for(std::string_view target) {
  if (auto existing = spdlog::get(std::string(target))) return existing;
  install();
  return spdlog::get(std::string(target));
}

void apply_filter() {
  for (auto target : all_targets) {
    if (auto logger = spdlog::get(std::string(target))) logger->set_level(level_for(active_filter, target));
  }
}

// The time, level and target in front of a line take at most this much.
constexpr std::size_t line_prefix_room = 64;

// A field's value quotes at most the first characters of a text from outside;
// a formatted one has cut its own texts already (rt::quoted).
std::string field_text(const Field& field) {
  if (field.preformatted) return escaped_controls(field.value);
  const auto kept = leading_chars(field.value);
  return escaped(kept) + cut_mark(field.value, kept);
}

// Cuts an escaped line, at a character's start, so that the whole printed line stays within its limit.
void cap_line(std::string& line) {
  constexpr std::size_t room = limits::log_line_bytes - line_prefix_room;
  if (line.size() <= room) return;
  const auto mark_room = cut_mark(line, std::string_view(line).substr(0, 1)).size();
  std::size_t end = room - mark_room;
  while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
  const auto mark = cut_mark(line, std::string_view(line).substr(0, end));
  line.resize(end);
  line += mark;
}

}  // namespace

std::optional<std::vector<Directive>> parse_filter(std::string_view text) {
  std::vector<Directive> directives;
  while (!text.empty()) {
    const auto comma = text.find(',');
    const auto item = trim(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    if (item.empty()) continue;
    const auto eq = item.find('=');
    if (eq == std::string_view::npos) {
      auto level = parse_level(item);
      if (!level) return std::nullopt;
      directives.push_back({"", *level});
      continue;
    }
    const auto target = trim(item.substr(0, eq));
    auto level = parse_level(trim(item.substr(eq + 1)));
    if (target.empty() || !level) return std::nullopt;
    directives.push_back({std::string(target), *level});
  }
  if (directives.empty()) return std::nullopt;
  return directives;
}

Level level_for(const std::vector<Directive>& directives, std::string_view target) {
  Level level = Level::off;  // a filter that names only other targets silences this one
  std::size_t best = 0;
  bool matched = false;
  for (const auto& d : directives) {
    const bool covers = d.target.empty() || target == d.target ||
                        (target.starts_with(d.target) && target.substr(d.target.size()).starts_with("::"));
    if (!covers) continue;
    const std::size_t specificity = d.target.empty() ? 0 : d.target.size() + 1;
    if (!matched || specificity >= best) {
      level = d.level;
      best = specificity;
      matched = true;
    }
  }
  return level;
}

void install() {
  std::call_once(installed, [] {
    auto sink = std::make_shared<StdoutSink>();
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
    formatter->add_flag<UpperLevelFlag>('*');
    formatter->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %* %n: %v");
    sink->set_formatter(std::move(formatter));
    const auto recent = make_recent_sink(recent_log());
    for (auto target : all_targets) {
      auto logger = std::make_shared<spdlog::logger>(std::string(target), spdlog::sinks_init_list{sink, recent});
      logger->flush_on(Level::trace);
      spdlog::register_logger(logger);
    }
    const char* env = std::getenv("SPOKEWIRE_LOG");
    if (env != nullptr) {
      if (auto parsed = parse_filter(env)) active_filter = std::move(*parsed);
    }
    apply_filter();
  });
}

void set_filter(std::string_view text) {
  install();
  auto parsed = parse_filter(text);
  active_filter = parsed ? std::move(*parsed) : std::vector<Directive>{{"", Level::info}};
  apply_filter();
}

bool enabled(Level level, std::string_view target) {
  auto logger = logger_for(target);
  return logger && logger->should_log(level);
}

void event(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  auto logger = logger_for(target);
  if (!logger || !logger->should_log(level)) return;
  std::string line = escaped(message);
  for (const auto& field : fields) {
    line += ' ';
    line += field.name;
    line += '=';
    line += field_text(field);
  }
  cap_line(line);
  logger->log(level, "{}", line);
}

}  // namespace rt::log
