#pragma once
// What the listener does when accepting fails. Most failures concern one
// connection or a passing shortage (descriptors, memory, a connection reset
// before it was taken) and must never end a ride; only a listener that can
// no longer work ends the bridge.

#include <boost/system/error_code.hpp>

#include "runtime/asio.hpp"

namespace spokewire {

enum class AcceptFailure {
  no_descriptors,  // the process or the system is out of file descriptors
  temporary,       // retry after a short pause
  permanent,       // the listener itself is broken: the bridge ends
};

AcceptFailure classify_accept_error(const boost::system::error_code& error);

// Lets a repeated warning through at most once per interval.
class WarningThrottle {
 public:
  explicit WarningThrottle(rt::Clock::duration interval) : interval_(interval) {}

  bool allow(rt::Clock::time_point now);

 private:
  rt::Clock::duration interval_;
  bool warned_ = false;
  rt::Clock::time_point last_{};
};

}  // namespace spokewire
