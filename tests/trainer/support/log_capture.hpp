/*
 * Attaches an extra spdlog sink to a named logger for as long as the capture object lives. The
 * constructor sets the global filter to debug and appends the sink; the destructor removes the
 * sink and sets the filter to info. Events are kept in arrival order and can be queried by exact
 * level-and-line match or by minimum level.
 */
#pragma once
// Records the log events of one target while it lives, debug level and up.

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

class LogCapture {
 public:
  struct Event {
    rt::log::Level level;
    std::string line;  // message, then name=value fields
    friend bool operator==(const Event&, const Event&) = default;
  };

  explicit LogCapture(std::string_view target) : target_(target), sink_(std::make_shared<Sink>()) {
    rt::log::set_filter("debug");
    // spdlog::get returns null for an unknown name, so the target logger must already be
    // registered.
    spdlog::get(target_)->sinks().push_back(sink_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  ~LogCapture() {
    auto& sinks = spdlog::get(target_)->sinks();
    std::erase(sinks, sink_);
    // The filter is set to info on exit whatever it was before the capture.
    rt::log::set_filter("info");
  }

  const std::vector<Event>& events() const { return sink_->events; }

  bool has(rt::log::Level level, std::string_view line) const {
    return std::ranges::find(events(), Event{level, std::string(line)}) != events().end();
  }

  // Events at `level` or above.
  std::vector<Event> at_least(rt::log::Level level) const {
    std::vector<Event> found;
    for (const auto& e : events()) {
      // This relies on levels ordering by severity, so a warning passes an info threshold.
      if (e.level >= level) found.push_back(e);
    }
    return found;
  }

 private:
  struct Sink final : spdlog::sinks::base_sink<std::mutex> {
    std::vector<Event> events;

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      // base_sink takes its mutex around sink_it_, so log calls from several threads append one at
      // a time.
      events.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}
  };

  std::string target_;
  std::shared_ptr<Sink> sink_;
};

}  // namespace test
