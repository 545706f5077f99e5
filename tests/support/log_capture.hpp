#pragma once
// Records log events while it lives: either every target at the filter in
// force, or one target at debug level and up.

#include <algorithm>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "runtime/log.hpp"

namespace test {

class LogCapture {
 public:
  struct Event {
    rt::log::Level level;
    std::string line;  // message, then name=value fields, as printed after the target
    friend bool operator==(const Event&, const Event&) = default;
  };

  // Every target, at the filter in force.
  LogCapture() : targets_(std::begin(all_targets), std::end(all_targets)), sink_(std::make_shared<Sink>()) {
    rt::log::install();
    attach();
  }

  // One target, debug level and up; the filter goes back to "info" afterwards.
  explicit LogCapture(std::string_view target) : targets_{target}, sink_(std::make_shared<Sink>()) {
    rt::log::set_filter("debug");
    attach();
    restore_info_filter_ = true;
  }

  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  ~LogCapture() {
    for (auto target : targets_) std::erase(spdlog::get(std::string(target))->sinks(), sink_);
    if (restore_info_filter_) rt::log::set_filter("info");
  }

  const std::vector<Event>& events() const { return sink_->events; }

  bool has(rt::log::Level level, std::string_view line) const {
    return std::ranges::find(events(), Event{level, std::string(line)}) != events().end();
  }

  // Events at `level` or above.
  std::vector<Event> at_least(rt::log::Level level) const {
    std::vector<Event> found;
    for (const auto& e : events()) {
      if (e.level >= level) found.push_back(e);
    }
    return found;
  }

  // Events at `level` whose line starts with `prefix`.
  std::size_t count(rt::log::Level level, std::string_view prefix) const {
    return static_cast<std::size_t>(std::ranges::count_if(
        events(), [&](const Event& e) { return e.level == level && e.line.starts_with(prefix); }));
  }

 private:
  static constexpr std::string_view all_targets[] = {rt::log::spokewire, rt::log::trainer_ble,
                                                     rt::log::trainer_sensor, rt::log::trainer_virtual};

  struct Sink final : spdlog::sinks::base_sink<std::mutex> {
    std::vector<Event> events;

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      events.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}
  };

  void attach() {
    for (auto target : targets_) spdlog::get(std::string(target))->sinks().push_back(sink_);
  }

  std::vector<std::string_view> targets_;
  std::shared_ptr<Sink> sink_;
  bool restore_info_filter_ = false;
};

}  // namespace test
