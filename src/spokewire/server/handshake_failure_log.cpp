#include "spokewire/server/handshake_failure_log.hpp"

#include <algorithm>
#include <memory>

#include "runtime/log.hpp"

namespace spokewire {

bool RepeatSummary::admit(const std::string& reason, rt::Clock::time_point now) {
  const bool tracked = windows_.contains(reason) || windows_.size() < max_reasons_;
  const auto [window, fresh] = windows_.try_emplace(tracked ? reason : std::string(other_reasons), Window{now, 0});
  if (fresh || now - window->second.logged_at >= window_) {
    window->second = Window{now, 0};
    return true;
  }
  ++window->second.more;
  return false;
}

std::vector<RepeatSummary::Left> RepeatSummary::due(rt::Clock::time_point now) {
  std::vector<Left> left;
  std::erase_if(windows_, [&](const auto& entry) {
    if (now - entry.second.logged_at < window_) return false;
    if (entry.second.more > 0) left.push_back({entry.first, entry.second.more});
    return true;
  });
  return left;
}

std::optional<rt::Clock::time_point> RepeatSummary::next_due() const {
  std::optional<rt::Clock::time_point> next;
  for (const auto& [reason, window] : windows_) {
    if (window.more == 0) continue;
    const auto at = window.logged_at + window_;
    if (!next || at < *next) next = at;
  }
  return next;
}

void HandshakeFailureLog::report(rt::Executor ex, const std::string& reason) {
  const auto now = rt::Clock::now();
  log_due(now);
  if (summary_.admit(reason, now)) {
    rt::log::warn(rt::log::spokewire, "websocket handshake failed: " + reason);
  } else {
    arm(std::move(ex));
  }
}

void HandshakeFailureLog::log_due(rt::Clock::time_point now) {
  for (const auto& [reason, more] : summary_.due(now)) {
    rt::log::warn(rt::log::spokewire,
                  "websocket handshake failed: " + reason + " (" + std::to_string(more) + " more in the last second)");
  }
}

// The summary is logged when its second is over even if no failure follows.
void HandshakeFailureLog::arm(rt::Executor ex) {
  const auto at = summary_.next_due();
  if (armed_ || !at) return;
  if (!timer_) timer_.emplace(ex);
  armed_ = true;
  timer_->expires_at(*at);
  timer_->async_wait([weak = weak_from_this(), ex](const boost::system::error_code&) {
    const auto self = weak.lock();
    if (!self) return;
    self->armed_ = false;
    self->log_due(rt::Clock::now());
    self->arm(ex);
  });
}

}  // namespace spokewire
