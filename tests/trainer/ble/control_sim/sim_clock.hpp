#pragma once
// The simulated clock: time moves only when the simulation jumps it to the
// next thing that happens, so an hour of riding costs what its events cost.

#include <chrono>
#include <cstdint>
#include <optional>
#include <queue>
#include <utility>
#include <vector>

#include "runtime/asio.hpp"

namespace control_sim {

using Time = rt::Clock::time_point;
using Duration = rt::Clock::duration;
using namespace std::chrono_literals;

// Events in time order; events at the same instant in the order they were
// scheduled, so that a seed always replays the same run.
template <typename Event>
class EventQueue {
 public:
  void schedule(Time at, Event event) { heap_.push(Entry{at, next_seq_++, std::move(event)}); }
  bool empty() const { return heap_.empty(); }
  std::optional<Time> next_time() const {
    if (heap_.empty()) return std::nullopt;
    return heap_.top().at;
  }
  Event pop() {
    Event event = std::move(const_cast<Entry&>(heap_.top()).event);
    heap_.pop();
    return event;
  }

 private:
  struct Entry {
    Time at;
    std::uint64_t seq;
    Event event;
  };
  struct Later {
    bool operator()(const Entry& a, const Entry& b) const { return a.at != b.at ? a.at > b.at : a.seq > b.seq; }
  };
  std::priority_queue<Entry, std::vector<Entry>, Later> heap_;
  std::uint64_t next_seq_ = 0;
};

}  // namespace control_sim
