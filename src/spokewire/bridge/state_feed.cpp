#include "spokewire/bridge/state_feed.hpp"

namespace spokewire {

StateFeed::StateFeed() : sender_(rt::make_watch(StateMessage{}).first) {}

bool StateFeed::offer(const StateReport& report) {
  const auto& last = sender_.current();
  if (last.text && last.report == report) return false;
  sender_.send(StateMessage{report, std::make_shared<const std::string>(state_text(report))});
  return true;
}

}  // namespace spokewire
