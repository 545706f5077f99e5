#pragma once
// Collects the log lines of every target while it lives, for tests that
// check what was logged.

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "runtime/log.hpp"

namespace test {

struct LogLine {
  rt::log::Level level;
  std::string text;  // message and fields, as printed after the target
};

class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<Sink>()) {
    rt::log::install();
    for (auto target : targets) spdlog::get(std::string(target))->sinks().push_back(sink_);
  }
  ~LogCapture() {
    for (auto target : targets) {
      auto& sinks = spdlog::get(std::string(target))->sinks();
      std::erase(sinks, sink_);
    }
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> lines() const { return sink_->lines; }

  // Lines at `level` whose text starts with `prefix`.
  std::size_t count(rt::log::Level level, std::string_view prefix) const {
    return static_cast<std::size_t>(std::ranges::count_if(
        sink_->lines, [&](const LogLine& l) { return l.level == level && l.text.starts_with(prefix); }));
  }

 private:
  static constexpr std::string_view targets[] = {rt::log::spokewire, rt::log::trainer_ble,
                                                 rt::log::trainer_sensor, rt::log::trainer_virtual};

  struct Sink final : spdlog::sinks::base_sink<std::mutex> {
    std::vector<LogLine> lines;
    void sink_it_(const spdlog::details::log_msg& msg) override {
      lines.push_back({msg.level, std::string(msg.payload.begin(), msg.payload.end())});
    }
    void flush_() override {}
  };

  std::shared_ptr<Sink> sink_;
};

}  // namespace test
