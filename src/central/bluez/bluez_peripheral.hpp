#pragma once
// One holder's handle on a Bluetooth LE device as BlueZ presents it (an
// org.bluez.Device1 object and the GATT characteristics below it). Every
// lookup gives a handle of its own; the handles of one device share its link
// (DeviceLink), so every holder sees the same link, and a holder that lets go
// (disconnect, or dropping its handle) ends only its own notification streams
// while another still uses the link. All streams end when BlueZ reports the
// device no longer connected.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "central/central.hpp"

namespace central::bluez {

class DeviceLink;

class BluezPeripheral final : public Peripheral {
 public:
  explicit BluezPeripheral(std::shared_ptr<DeviceLink> link);
  ~BluezPeripheral() override;
  BluezPeripheral(const BluezPeripheral&) = delete;
  BluezPeripheral& operator=(const BluezPeripheral&) = delete;

  rt::Task<rt::Result<std::optional<PeripheralProperties>>> properties() override;
  // Connects unless connected, then waits (bounded) for BlueZ to resolve the
  // device's services; a link that will not resolve is disconnected again
  // unless another holder uses it.
  rt::Task<rt::Status> connect() override;
  rt::Task<rt::Status> discover_services() override;
  std::vector<Characteristic> characteristics() const override;
  rt::Task<rt::Status> subscribe(Uuid characteristic) override;
  rt::Task<rt::Result<NotificationStream>> notifications() override;
  rt::Task<rt::Status> write_with_response(Uuid characteristic, std::vector<std::uint8_t> value) override;
  rt::Task<rt::Result<std::vector<std::uint8_t>>> read(Uuid characteristic) override;
  rt::Task<rt::Result<bool>> is_connected() override;
  // Lets go of the link; only the last holder's disconnect reaches BlueZ.
  rt::Task<rt::Status> disconnect() override;

  const std::string& path() const;

 private:
  struct Found {
    std::string path;
    Uuid uuid;
  };

  std::optional<std::string> path_of(const Uuid& characteristic) const;
  rt::Task<rt::Status> await_services_resolved();
  // Disconnects the device, telling the link so that a holder joining meanwhile waits.
  rt::Task<rt::Status> disconnect_link();
  // Stops using the link, without asking BlueZ for anything.
  void let_go();

  std::shared_ptr<DeviceLink> link_;
  std::vector<Found> discovered_;
  bool using_link_ = false;
};

}  // namespace central::bluez
