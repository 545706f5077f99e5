#include "spokewire/bridge/state_feed.hpp"

#include <utility>

namespace spokewire {

StateFeed::StateFeed() : sender_(rt::make_watch(StateText{}).first) {}

bool StateFeed::offer(const StateReport& report) {
  if (last_report_ == report) return false;
  last_report_ = report;
  auto text = state_text(report);
  // Only what the message leaves out changed (such as a trainer's inclination range).
  if (const auto& last = sender_.current(); last && *last == text) return false;
  sender_.send(std::make_shared<const std::string>(std::move(text)));
  return true;
}

}  // namespace spokewire
