#pragma once
// Log lines that any game, or any page in the rider's browser, can cause as
// often as it likes: refused handshakes, games coming and going, replies
// dropped. A runaway program can cause hundreds a second; each line is
// logged at most once a second, followed by one summary line of the ones
// left out, so a flood neither fills the log nor pushes real warnings out of
// the recent ones the status page shows.

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "runtime/asio.hpp"
#include "runtime/limits.hpp"
#include "runtime/log.hpp"

namespace spokewire {

// Which failures to log and which to count, by reason; the time is given.
class RepeatSummary {
 public:
  // Failures of reasons beyond the ones told apart at once are counted
  // together under this one.
  static constexpr std::string_view other_reasons = "other reasons";

  struct Left {
    std::string reason;
    std::size_t more;
  };

  explicit RepeatSummary(rt::Clock::duration window = rt::limits::handshake_failure_interval,
                         std::size_t reasons = rt::limits::handshake_failure_reasons)
      : window_(window), max_reasons_(reasons) {}

  // True: log this failure now. False: it is counted for its reason's
  // summary. Summaries due by `now` are to be taken first.
  bool admit(const std::string& reason, rt::Clock::time_point now);
  // The reasons whose second has passed by `now` with failures left out;
  // each may be logged again afterwards.
  std::vector<Left> due(rt::Clock::time_point now);
  // When the next summary falls due, if one is pending.
  std::optional<rt::Clock::time_point> next_due() const;

 private:
  struct Window {
    rt::Clock::time_point logged_at;
    std::size_t more = 0;
  };

  rt::Clock::duration window_;
  std::size_t max_reasons_;
  std::map<std::string, Window, std::less<>> windows_;
};

// Logs a line (its fields included) through a RepeatSummary of its text, and
// "{line} ({n} more in the last second)" when the line's second is over,
// from a timer if no other report comes.
class RepeatLog : public std::enable_shared_from_this<RepeatLog> {
 public:
  // Every line and summary starts with `prefix` ("websocket handshake failed: "),
  // also the one that sums up the lines beyond those told apart.
  explicit RepeatLog(std::string prefix = {}) : prefix_(std::move(prefix)) {}

  void report(rt::Executor ex, rt::log::Level level, const std::string& line,
              std::initializer_list<rt::log::Field> fields = {});

  void warn(rt::Executor ex, const std::string& line, std::initializer_list<rt::log::Field> fields = {}) {
    report(std::move(ex), rt::log::Level::warn, line, fields);
  }
  void info(rt::Executor ex, const std::string& line, std::initializer_list<rt::log::Field> fields = {}) {
    report(std::move(ex), rt::log::Level::info, line, fields);
  }

 private:
  void log_due(rt::Clock::time_point now);
  void arm(rt::Executor ex);

  std::string prefix_;
  RepeatSummary summary_;
  std::map<std::string, rt::log::Level, std::less<>> levels_;  // of the lines a summary may follow
  std::optional<boost::asio::steady_timer> timer_;
  bool armed_ = false;
};

}  // namespace spokewire
