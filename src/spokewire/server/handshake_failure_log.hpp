#pragma once
// Refused and failed handshakes in the log. A page in the rider's browser or
// a runaway program can fail hundreds a second; each reason is logged at most
// once a second, followed by one summary line of the ones left out, so a
// flood neither fills the log nor pushes real warnings out of the recent
// ones the status page shows.

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "runtime/asio.hpp"
#include "runtime/limits.hpp"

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

// Logs "websocket handshake failed: {reason}" through a RepeatSummary, and
// "websocket handshake failed: {reason} ({n} more in the last second)" when
// a reason's second is over, from a timer if no other failure comes.
class HandshakeFailureLog : public std::enable_shared_from_this<HandshakeFailureLog> {
 public:
  void report(rt::Executor ex, const std::string& reason);

 private:
  void log_due(rt::Clock::time_point now);
  void arm(rt::Executor ex);

  RepeatSummary summary_;
  std::optional<boost::asio::steady_timer> timer_;
  bool armed_ = false;
};

}  // namespace spokewire
