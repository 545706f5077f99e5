#include "spokewire/server/repeat_log.hpp"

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

void RepeatLog::report(rt::Executor ex, rt::log::Level level, const std::string& line,
                       std::initializer_list<rt::log::Field> fields) {
  const auto now = rt::Clock::now();
  log_due(now);
  if (summary_.admit(line, now)) {
    levels_.insert_or_assign(line, level);
    rt::log::event(level, rt::log::spokewire, prefix_ + line, fields);
  } else {
    arm(std::move(ex));
  }
}

void RepeatLog::log_due(rt::Clock::time_point now) {
  for (const auto& [line, more] : summary_.due(now)) {
    const auto level = levels_.find(line);
    rt::log::event(level == levels_.end() ? rt::log::Level::warn : level->second, rt::log::spokewire,
                   prefix_ + line + " (" + std::to_string(more) + " more in the last second)");
  }
  if (levels_.size() > rt::limits::handshake_failure_reasons * 2) levels_.clear();
}

// The summary is logged when its second is over even if no failure follows.
void RepeatLog::arm(rt::Executor ex) {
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
