#pragma once
// The bridge's side of BlueZ: one bus connection, the copy of BlueZ's objects
// that its signals keep current, and the live peripheral handles to which
// link changes and characteristic values are routed. Shared by the central,
// its adapters and peripherals; everything runs on the event-loop thread.

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "central/bluez/bus_connection.hpp"
#include "central/bluez/object_cache.hpp"
#include "runtime/asio.hpp"
#include "runtime/result.hpp"

namespace central::bluez {

class BluezPeripheral;

// How long BlueZ is given; tests shorten them.
struct BluezTiming {
  std::chrono::milliseconds call{25'000};  // every method call but Connect
  std::chrono::milliseconds connect{30'000};
  // From the Connect reply until BlueZ has resolved the device's services.
  std::chrono::milliseconds services_resolved{20'000};
};

class BluezClient : public std::enable_shared_from_this<BluezClient> {
 public:
  // Connects to the system bus and subscribes to BlueZ's signals. Blocking:
  // only while the bridge starts. An error when there is no bus.
  static rt::Result<std::shared_ptr<BluezClient>> open(rt::Executor ex, BluezTiming timing);

  BluezClient(std::shared_ptr<BusConnection> bus, BluezTiming timing);

  BusConnection& bus() { return *bus_; }
  const ObjectCache& objects() const { return objects_; }
  const BluezTiming& timing() const { return timing_; }

  // Lists BlueZ's objects unless the copy is already current. False when
  // BlueZ is not running or the bus is gone; the reason is logged once.
  rt::Task<rt::Result<bool>> ensure_current();

  // The one live handle of the device at `path`.
  std::shared_ptr<BluezPeripheral> peripheral(const std::string& path);

 private:
  rt::Status subscribe();
  void on_bluez_signal(sdbus::Message& message);
  void on_owner_changed(sdbus::Message& message);
  void on_interfaces_added(sdbus::Message& message);
  void on_interfaces_removed(sdbus::Message& message);
  void on_properties_changed(sdbus::Message& message);
  // BlueZ went away, restarted, or the bus broke: nothing held is valid.
  void forget_everything();
  void device_changed(const std::string& path);
  void every_device_changed();
  void report_unavailable(const DbusError& why);

  std::shared_ptr<BusConnection> bus_;
  BluezTiming timing_;
  ObjectCache objects_;
  bool current_ = false;
  bool unavailable_reported_ = false;
  std::map<std::string, std::weak_ptr<BluezPeripheral>> peripherals_;
};

}  // namespace central::bluez
