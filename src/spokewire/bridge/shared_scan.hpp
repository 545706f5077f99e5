#pragma once
// The scans the games ask for, shared: a "scan" that arrives while a scan
// runs is answered by that scan, and a new one starts only when none runs,
// so a burst of requests never queues scans behind one another, nor keeps
// trainer and sensor look-ups waiting behind more than the running one.
// Each request still gets exactly one answer, on its own game's queue.

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "central/central.hpp"
#include "runtime/asio.hpp"
#include "runtime/queue.hpp"
#include "spokewire/bridge/scans_running.hpp"

namespace spokewire {

inline constexpr std::chrono::milliseconds default_scan_duration{5000};

// One game's side: the answers it is owed, put on its reply queue one at a
// time, each waiting for room. Dropping it (the game has left) takes its
// pending requests with it.
class ScanReplies : public std::enable_shared_from_this<ScanReplies> {
 public:
  ScanReplies(rt::Executor ex, rt::QueueSender<std::string> reply_to)
      : ex_(std::move(ex)), reply_to_(std::move(reply_to)) {}

 private:
  friend class SharedScan;
  using Answer = std::shared_ptr<const std::string>;

  // The running scan has ended: every request made of it is owed its answer.
  void answer(const Answer& text);
  static rt::Task<void> deliver(std::shared_ptr<ScanReplies> self);

  rt::Executor ex_;
  rt::QueueSender<std::string> reply_to_;
  std::size_t asked_ = 0;                          // requests waiting for the running scan
  std::deque<std::pair<Answer, std::size_t>> owed_;  // answers not yet queued, and how many of each
  bool delivering_ = false;
};

// The one scan the games share; made once for the whole bridge.
class SharedScan : public std::enable_shared_from_this<SharedScan> {
 public:
  explicit SharedScan(std::shared_ptr<central::Central> central,
                      std::chrono::milliseconds duration = default_scan_duration)
      : central_(std::move(central)), duration_(duration) {}

  // One request: answered by the running scan, or by one started now (on
  // the game's executor) with "scan_result" or "error" ("scan failed: ...").
  // A scan started now holds `running` until it ends, so the state the games
  // watch shows it.
  void ask(const std::shared_ptr<ScanReplies>& game, ScansRunning::Token running = {});
  bool running() const { return running_; }

 private:
  static rt::Task<void> run(std::shared_ptr<SharedScan> self);

  std::shared_ptr<central::Central> central_;
  std::chrono::milliseconds duration_;
  bool running_ = false;
  ScansRunning::Token running_token_;
  std::vector<std::weak_ptr<ScanReplies>> askers_;  // of the running scan, each once
};

}  // namespace spokewire
