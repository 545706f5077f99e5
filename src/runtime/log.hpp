#pragma once
// The process-wide structured logger: one line per event on standard output,
// "UTC-time LEVEL target: message name=value ...".
//
// The message and every field value are escaped (see escaped_text.hpp): they
// carry texts from outside, and one event must stay one line. A field quotes
// at most the first 200 characters of its value, and a line longer than
// 4 KiB is cut: each then ends with "… (N bytes)" (limits.hpp).
//
// The filter comes from SPOKEWIRE_LOG, with directives such as "info",
// "debug" or "info,trainer::ble=debug"; absent or unparseable gives "info".

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <spdlog/common.h>

namespace rt::log {

// Targets: the module path of the code that emits an event.
inline constexpr std::string_view spokewire = "spokewire";
inline constexpr std::string_view trainer_ble = "trainer::ble";
inline constexpr std::string_view trainer_sensor = "trainer::sensor";
inline constexpr std::string_view trainer_virtual = "trainer::virtual";

using Level = spdlog::level::level_enum;

struct Field {
  Field(std::string_view field_name, std::string text) : name(field_name), value(std::move(text)) {}

  // A value its own formatter already escaped (a record's debug form with
  // quoted texts): its quotes and backslashes are written as they are.
  static Field formatted(std::string_view field_name, std::string text) {
    Field field(field_name, std::move(text));
    field.preformatted = true;
    return field;
  }

  std::string_view name;
  std::string value;
  bool preformatted = false;
};

struct Directive {
  std::string target;  // empty: every target
  Level level;
};

// Parses a filter text; nothing when any directive is malformed.
std::optional<std::vector<Directive>> parse_filter(std::string_view text);

// The level in force for a target: the most specific matching directive
// (a directive for "trainer" also covers "trainer::ble").
Level level_for(const std::vector<Directive>& directives, std::string_view target);

// Installs the logger and its filter from SPOKEWIRE_LOG. Safe to call again.
void install();

// Re-reads the filter from a text (used by tests).
void set_filter(std::string_view text);

bool enabled(Level level, std::string_view target);
void event(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields = {});

inline void trace(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) {
  event(Level::trace, t, m, f);
}
inline void debug(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) {
  event(Level::debug, t, m, f);
}
inline void info(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) {
  event(Level::info, t, m, f);
}
inline void warn(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) {
  event(Level::warn, t, m, f);
}
inline void error(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) {
  event(Level::err, t, m, f);
}

}  // namespace rt::log
