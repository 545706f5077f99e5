#include "central/trace/trace_ring.hpp"

namespace central::trace {

void TraceRing::add(std::int64_t ms, std::string line) {
  bytes_ += cost(line);
  kept_.push_back({ms, std::move(line)});
  while (!kept_.empty() && (kept_.front().ms < ms - window_ms_ || bytes_ > max_bytes_)) {
    bytes_ -= cost(kept_.front().line);
    kept_.pop_front();
  }
}

std::vector<std::string> TraceRing::lines() const {
  std::vector<std::string> all;
  all.reserve(kept_.size());
  for (const auto& kept : kept_) all.push_back(kept.line);
  return all;
}

}  // namespace central::trace
