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

}  // namespace

void RecentLog::add(Record record) {
  std::vector<Watcher> to_wake;
  {
    std::lock_guard lock(mutex_);
    kept_.push_back(std::move(record));
    ++next_seq_;
    if (kept_.size() > capacity_) kept_.pop_front();
    to_wake = watchers_;
  }
  // Posted, so a line logged on another thread never touches a waker there.
  for (auto& watcher : to_wake) {
    asio::post(watcher.executor, [waiters = watcher.waiters] {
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

void LogWatch::set_waker(Waker& waker) {
  if (!executor_) executor_ = waker.executor();
  waiters_->add(waker);
}

void LogWatch::start() {
  if (id_ || !executor_) return;
  std::lock_guard lock(ring_->mutex_);
  id_ = ring_->next_watcher_++;
  ring_->watchers_.push_back({*id_, *executor_, waiters_});
  next_ = ring_->next_seq_ - std::min<std::uint64_t>(ring_->kept_.size(), replay_count);
}

bool LogWatch::ready() const {
  if (!id_) return false;
  std::lock_guard lock(ring_->mutex_);
  return next_ < ring_->next_seq_;
}

std::optional<Record> LogWatch::try_receive() {
  if (!id_) return std::nullopt;
  std::lock_guard lock(ring_->mutex_);
  next_ = std::max(next_, ring_->first_seq());
  if (next_ >= ring_->next_seq_) return std::nullopt;
  const auto index = next_ - ring_->first_seq();
  ++next_;
  return ring_->kept_[index];
}

}  // namespace rt::log
