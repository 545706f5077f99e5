#pragma once
// One device's link, shared by every handle on the device: the trainer and a
// sensor task may use the same device at once. It holds the characteristics
// subscribed on the link, the notification streams handed out on it (each
// tagged with the handle that asked), and how many handles use the link, so
// that only the last one to let go disconnects: BlueZ's Disconnect ends the
// link for everybody.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "central/central.hpp"
#include "central/holder_streams.hpp"
#include "runtime/wait_list.hpp"

namespace central::bluez {

class BluezClient;

class DeviceLink {
 public:
  DeviceLink(std::shared_ptr<BluezClient> client, std::string path);

  BluezClient& client() { return *client_; }
  const std::string& path() const { return path_; }

  bool connected() const;
  bool services_resolved() const;
  bool listed() const;  // BlueZ still has the device object
  std::uint64_t links_lost() const { return links_lost_; }
  // Waits for the device's next change; false when `deadline` passes first.
  rt::Task<bool> next_change(rt::Clock::time_point deadline);

  void join() { ++users_; }
  // The last holder's Disconnect is on its way: the link ends with it, and a
  // holder joining meanwhile must wait for that and connect afresh rather
  // than share streams and subscriptions that are about to end.
  void begin_disconnect() { disconnecting_ = true; }
  void end_disconnect();
  rt::Task<void> disconnect_settled();
  // True when nobody uses the link any more.
  bool leave();
  std::size_t users() const { return users_; }

  bool subscribed(const std::string& characteristic_path) const { return subscribed_.contains(characteristic_path); }
  void add_subscription(const std::string& characteristic_path) { subscribed_.insert(characteristic_path); }
  NotificationStream open_stream(const void* holder);
  void close_streams(const void* holder);
  // The link is gone: every stream ends, every subscription with it.
  void end();

  // From the client: the device's properties changed or it went away.
  void on_device_changed();
  // From the client: a characteristic below this device has a new value.
  void on_value(const std::string& characteristic_path, const std::vector<std::uint8_t>& value);

 private:
  std::shared_ptr<BluezClient> client_;
  std::string path_;
  std::size_t users_ = 0;
  std::set<std::string> subscribed_;
  HolderStreams streams_;
  bool was_connected_;
  bool disconnecting_ = false;
  std::uint64_t links_lost_ = 0;
  rt::WaitList<> change_waiters_;
};

}  // namespace central::bluez
