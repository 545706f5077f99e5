#include "central/holder_streams.hpp"

#include "runtime/limits.hpp"

namespace central {
namespace {

// The platform keeps only so much for a slow reader either; beyond this the
// newest notifications are dropped.
constexpr std::size_t stream_capacity = rt::limits::notifications_waiting;

}  // namespace

NotificationStream HolderStreams::open(const void* holder) {
  auto [sender, receiver] = rt::make_queue<Notification>(stream_capacity);
  streams_.emplace_back(holder, std::move(sender));
  return std::move(receiver);
}

// Dropping a sender ends its stream.
void HolderStreams::close(const void* holder) {
  std::erase_if(streams_, [holder](const auto& stream) { return stream.first == holder; });
}

void HolderStreams::deliver(const Notification& notification) {
  std::erase_if(streams_, [](const auto& stream) { return !stream.second.receiver_alive(); });
  for (auto& stream : streams_) (void)stream.second.try_send(notification);
}

}  // namespace central
