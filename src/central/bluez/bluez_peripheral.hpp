#pragma once
// A Bluetooth LE device as BlueZ presents it (an org.bluez.Device1 object and
// the GATT characteristics below it). One handle exists per device while
// anyone holds it, so every holder sees the same link: the notification
// streams handed out while it is up and the characteristics subscribed on it,
// all ended when BlueZ reports the device no longer connected.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "central/central.hpp"
#include "runtime/wait_list.hpp"

namespace central::bluez {

class BluezClient;

class BluezPeripheral final : public Peripheral {
 public:
  BluezPeripheral(std::shared_ptr<BluezClient> client, std::string path);

  rt::Task<rt::Result<std::optional<PeripheralProperties>>> properties() override;
  // Connects unless connected, then waits (bounded) for BlueZ to resolve the
  // device's services; a link that will not resolve is disconnected again.
  rt::Task<rt::Status> connect() override;
  rt::Task<rt::Status> discover_services() override;
  std::vector<Characteristic> characteristics() const override;
  rt::Task<rt::Status> subscribe(Uuid characteristic) override;
  rt::Task<rt::Result<NotificationStream>> notifications() override;
  rt::Task<rt::Status> write_with_response(Uuid characteristic, std::vector<std::uint8_t> value) override;
  rt::Task<rt::Result<bool>> is_connected() override;
  rt::Task<rt::Status> disconnect() override;

  const std::string& path() const { return path_; }

  // From the client: the device's properties changed or it went away.
  void on_device_changed();
  // From the client: a characteristic below this device has a new value.
  void on_value(const std::string& characteristic_path, const std::vector<std::uint8_t>& value);

 private:
  struct Found {
    std::string path;
    Uuid uuid;
  };

  bool connected() const;
  bool services_resolved() const;
  std::optional<std::string> path_of(const Uuid& characteristic) const;
  rt::Task<rt::Status> await_services_resolved();
  void end_link();

  std::shared_ptr<BluezClient> client_;
  std::string path_;
  std::vector<Found> discovered_;
  std::set<std::string> subscribed_;
  std::vector<rt::QueueSender<Notification>> streams_;
  bool was_connected_;
  std::uint64_t links_lost_ = 0;
  rt::WaitList device_changes_;
};

}  // namespace central::bluez
