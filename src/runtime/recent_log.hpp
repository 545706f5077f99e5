#pragma once
// The bridge's recent warnings and errors, kept in memory for clients that
// want to see them (the status page): a ring fed by a logger sink, and
// watches that read it from a given point on.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <spdlog/sinks/sink.h>

#include "runtime/asio.hpp"
#include "runtime/limits.hpp"
#include "runtime/wait_list.hpp"

namespace rt::log {

struct Record {
  std::string time;     // UTC, "2026-12-17T05:01:02.345Z"
  std::string level;    // "warn" or "error"
  std::string target;   // "trainer::ble", ...
  std::string message;  // the message and its fields, as on the log line

  friend bool operator==(const Record&, const Record&) = default;
};

// How many kept lines a new watch starts with.
inline constexpr std::size_t replay_count = 50;

// The ring. Lines may be added from any thread; a watch's waiters are woken
// by a post to the watch's own executor, never on the adding thread.
class RecentLog {
 public:
  // Keeps more than a new watch replays, so a watch that is busy for a
  // moment misses nothing; bounded in bytes too, whatever the lines hold.
  // One kind of line (its target and its message up to the first colon)
  // takes at most `lines_per_kind`: a flood of one kind lets go of its own
  // oldest lines, and the other kinds stay.
  explicit RecentLog(std::size_t lines = limits::recent_log_lines, std::size_t bytes = limits::recent_log_bytes,
                     std::size_t lines_per_kind = limits::recent_log_lines_per_kind)
      : max_lines_(lines), max_bytes_(bytes), max_per_kind_(lines_per_kind) {}

  void add(Record record);

 private:
  friend class LogWatch;
  struct Watcher {
    std::uint64_t id;
    Executor executor;
    std::weak_ptr<WaitList<>> waiters;  // touched only on `executor`
    // A wake-up is posted and has not run yet: the lines that come meanwhile
    // are read by that one, so a flood costs each watcher one post per turn.
    std::shared_ptr<std::atomic<bool>> posted = std::make_shared<std::atomic<bool>>(false);
  };

  struct Kept {
    std::uint64_t seq;
    Record record;
  };

  // The first kept line at or after `seq`.
  std::deque<Kept>::const_iterator from(std::uint64_t seq) const;
  void let_go_of_oldest();
  // Lets go of the oldest line of the newest line's kind when that kind has too many.
  void let_go_of_flooding_kind();

  std::size_t max_lines_;
  std::size_t max_bytes_;
  std::size_t max_per_kind_;
  mutable std::mutex mutex_;
  std::deque<Kept> kept_;  // oldest first
  std::size_t kept_bytes_ = 0;
  std::uint64_t next_seq_ = 0;
  std::uint64_t next_watcher_ = 0;
  std::vector<Watcher> watchers_;
};

// The process-wide ring that install() feeds with every WARN and ERROR line.
std::shared_ptr<RecentLog> recent_log();

// A sink that keeps the WARN and ERROR lines it is given in `ring`.
std::shared_ptr<spdlog::sinks::sink> make_recent_sink(std::shared_ptr<RecentLog> ring);

// One reader of a ring. Idle until started; then it gives the last
// `replay_count` kept lines, oldest first, and every later one. A reader that
// falls behind lines the ring let go of skips them.
class LogWatch {
 public:
  LogWatch() : LogWatch(recent_log()) {}
  explicit LogWatch(std::shared_ptr<RecentLog> ring) : ring_(std::move(ring)) {}
  ~LogWatch();
  LogWatch(LogWatch&& other) noexcept;
  LogWatch& operator=(LogWatch&&) = delete;

  // Registers a waiting task's waker, woken on its executor when a line
  // arrives; the first one is set before start().
  void set_waker(Wakeable& waker);
  // Starting again changes nothing.
  void start();
  bool started() const { return id_.has_value(); }

  bool ready() const;
  std::optional<Record> try_receive();

 private:
  std::shared_ptr<RecentLog> ring_;
  std::optional<Executor> executor_;
  std::shared_ptr<WaitList<>> waiters_ = std::make_shared<WaitList<>>();
  std::optional<std::uint64_t> id_;
  std::uint64_t next_ = 0;
};

}  // namespace rt::log
