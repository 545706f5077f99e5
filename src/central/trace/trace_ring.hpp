#pragma once
// The always-on memory of the trace: the last ten minutes of lines, bounded
// in bytes whatever they hold, so a flood of notifications can cost the
// bridge no more than the bound. Pure: the time comes with every line.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace central::trace {

// Ten minutes of a 4 Hz trainer and three 4 Hz sensors, each notification
// about 130 bytes, plus one telemetry summary a second and the odd write,
// come to about 2.3 MB counted as below; 4 MiB leaves room for chattier
// devices and longer names.
inline constexpr std::int64_t ring_window_ms = 10 * 60 * 1000;
inline constexpr std::size_t ring_bytes = 4 * 1024 * 1024;

class TraceRing {
 public:
  explicit TraceRing(std::int64_t window_ms = ring_window_ms, std::size_t max_bytes = ring_bytes)
      : window_ms_(window_ms), max_bytes_(max_bytes) {}

  // `ms` never goes back.
  void add(std::int64_t ms, std::string line);

  // What a kept line costs: its text and the bookkeeping around it.
  static std::size_t cost(const std::string& line) { return line.size() + sizeof(Kept); }

  std::size_t bytes() const { return bytes_; }
  std::size_t size() const { return kept_.size(); }
  // The offset of the oldest kept line; nothing kept gives -1.
  std::int64_t oldest_ms() const { return kept_.empty() ? -1 : kept_.front().ms; }
  // Every kept line, oldest first.
  std::vector<std::string> lines() const;

 private:
  struct Kept {
    std::int64_t ms;
    std::string line;
  };

  std::int64_t window_ms_;
  std::size_t max_bytes_;
  std::deque<Kept> kept_;
  std::size_t bytes_ = 0;
};

}  // namespace central::trace
