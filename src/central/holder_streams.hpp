#pragma once
// The notification streams handed out on one device's link, each tagged with
// the handle that asked for it: a holder that lets go ends only its own
// streams, and a link that goes ends them all.

#include <utility>
#include <vector>

#include "central/central.hpp"

namespace central {

class HolderStreams {
 public:
  NotificationStream open(const void* holder);
  void close(const void* holder);
  void close_all() { streams_.clear(); }
  // To every stream still read; a stream its reader lets fall behind drops the newest.
  void deliver(const Notification& notification);

 private:
  std::vector<std::pair<const void*, rt::QueueSender<Notification>>> streams_;
};

}  // namespace central
