#include "runtime/recent_log.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <utility>

#include <fmt/format.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>

#include "runtime/platform/utc_time.hpp"

namespace rt::log {
namespace {

std::string utc_text(spdlog::log_clock::time_point at) {
  const auto since_epoch = at.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch - seconds).count();
  const std::tm parts = platform::utc_calendar(seconds.count());
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", parts.tm_year + 1900, parts.tm_mon + 1,
                     parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, millis);
}

class RecentSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit RecentSink(std::shared_ptr<RecentLog> ring) : ring_(std::move(ring)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (msg.level < spdlog::level::warn || msg.level == spdlog::level::off) return;
    ring_->add(Record{utc_text(msg.time), msg.level == spdlog::level::warn ? "warn" : "error",
                      std::string(msg.logger_name.begin(), msg.logger_name.end()),
                      std::string(msg.payload.begin(), msg.payload.end())});
  }
  void flush_() override {}

 private:
  std::shared_ptr<RecentLog> ring_;
};

std::size_t bytes_of(const Record& r) {
  return sizeof(Record) + r.time.size() + r.level.size() + r.target.size() + r.message.size();
}

// Lines of one kind say the same thing about the same part of the bridge.
bool same_kind(const Record& a, const Record& b) {
  static constexpr std::size_t longest_kind = 64;
  const auto kind = [](const Record& r) {
    return std::string_view(r.message).substr(0, std::min(r.message.find(':'), longest_kind));
  };
  return a.target == b.target && kind(a) == kind(b);
}

}  // namespace

std::deque<RecentLog::Kept>::const_iterator RecentLog::from(std::uint64_t seq) const {
  return std::lower_bound(kept_.begin(), kept_.end(), seq, [](const Kept& k, std::uint64_t s) { return k.seq < s; });
}

void RecentLog::let_go_of_oldest() {
  kept_bytes_ -= bytes_of(kept_.front().record);
  kept_.pop_front();
}

void RecentLog::let_go_of_flooding_kind() {
  const auto& newest = kept_.back().record;
  std::size_t count = 0;
  auto oldest = kept_.end();
  for (auto it = kept_.begin(); it != kept_.end(); ++it) {
    if (!same_kind(it->record, newest)) continue;
    if (count++ == 0) oldest = it;
  }
  if (count <= max_per_kind_) return;
  kept_bytes_ -= bytes_of(oldest->record);
  kept_.erase(oldest);
}

void RecentLog::add(Record record) {
  std::vector<Watcher> to_wake;
  {
    std::lock_guard lock(mutex_);
    kept_bytes_ += bytes_of(record);
    kept_.push_back({next_seq_++, std::move(record)});
    let_go_of_flooding_kind();
    while (kept_.size() > max_lines_ || (kept_bytes_ > max_bytes_ && kept_.size() > 1)) let_go_of_oldest();
    to_wake = watchers_;
  }
  // Posted, so a line logged on another thread never touches a waker there.
  for (auto& watcher : to_wake) {
    if (watcher.posted->exchange(true)) continue;
    asio::post(watcher.executor, [waiters = watcher.waiters, posted = watcher.posted] {
      posted->store(false);
      if (auto list = waiters.lock()) list->notify_all();
    });
  }
}

std::shared_ptr<RecentLog> recent_log() {
  static const auto ring = std::make_shared<RecentLog>();
  return ring;
}

std::shared_ptr<spdlog::sinks::sink> make_recent_sink(std::shared_ptr<RecentLog> ring) {
  return std::make_shared<RecentSink>(std::move(ring));
}

LogWatch::~LogWatch() {
  if (!id_) return;
  std::lock_guard lock(ring_->mutex_);
  std::erase_if(ring_->watchers_, [&](const RecentLog::Watcher& w) { return w.id == *id_; });
}

LogWatch::LogWatch(LogWatch&& other) noexcept
    : ring_(other.ring_),
      executor_(std::move(other.executor_)),
      waiters_(std::move(other.waiters_)),
      id_(std::exchange(other.id_, std::nullopt)),
      next_(other.next_) {}

void LogWatch::set_waker(Wakeable& waker) {
  if (!executor_) executor_ = waker.executor();
  waiters_->add(waker);
}

void LogWatch::start() {
  if (id_ || !executor_) return;
  std::lock_guard lock(ring_->mutex_);
  id_ = ring_->next_watcher_++;
  ring_->watchers_.push_back({*id_, *executor_, waiters_});
  const auto& kept = ring_->kept_;
  next_ = kept.size() > replay_count ? kept[kept.size() - replay_count].seq
                                     : (kept.empty() ? ring_->next_seq_ : kept.front().seq);
}

bool LogWatch::ready() const {
  if (!id_) return false;
  std::lock_guard lock(ring_->mutex_);
  return next_ < ring_->next_seq_;
}

std::optional<Record> LogWatch::try_receive() {
  if (!id_) return std::nullopt;
  std::lock_guard lock(ring_->mutex_);
  const auto found = ring_->from(next_);
  if (found == ring_->kept_.end()) return std::nullopt;
  next_ = found->seq + 1;
  return found->record;
}

}  // namespace rt::log
