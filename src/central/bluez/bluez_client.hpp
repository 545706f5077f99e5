#pragma once
// The bridge's side of BlueZ: one bus connection, the copy of BlueZ's objects
// that its signals keep current, which devices are around, and the links of
// the devices in use, to which link changes and characteristic values are
// routed. Shared by the central, its adapters and peripherals; everything
// runs on the event-loop thread.
//
// Nothing touches the bus until the first Bluetooth operation: the bus is
// then opened on a thread of its own, and operations wait for it, bounded.

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "central/bluez/bus_connection.hpp"
#include "central/bluez/bus_opener.hpp"
#include "central/bluez/object_cache.hpp"
#include "central/bluez/sightings.hpp"
#include "runtime/asio.hpp"
#include "runtime/result.hpp"
#include "runtime/wait_list.hpp"

namespace central::bluez {

class DeviceLink;

// How long BlueZ is given; tests shorten them.
struct BluezTiming {
  std::chrono::milliseconds call{25'000};  // every method call but Connect
  std::chrono::milliseconds connect{30'000};
  // From the Connect reply until BlueZ has resolved the device's services.
  std::chrono::milliseconds services_resolved{20'000};
  // How long an operation waits for the system bus to open.
  std::chrono::milliseconds bus_ready{5'000};
};

class BluezClient : public std::enable_shared_from_this<BluezClient> {
 public:
  BluezClient(rt::Executor ex, BluezTiming timing);
  ~BluezClient();
  BluezClient(const BluezClient&) = delete;
  BluezClient& operator=(const BluezClient&) = delete;

  // Valid once ensure_current() has given true.
  BusConnection& bus() { return *bus_; }
  const ObjectCache& objects() const { return objects_; }
  const BluezTiming& timing() const { return timing_; }

  // Opens the bus unless done, then lists BlueZ's objects unless the copy is
  // already current. False when there is no system bus, BlueZ is not running
  // or the bus is gone (the reason is logged once); an error when the bus has
  // not opened within the bus_ready time.
  rt::Task<rt::Result<bool>> ensure_current();

  // Why BlueZ could not be reached at the last try; nothing while it can.
  const std::optional<std::string>& unavailable_reason() const { return unavailable_; }

  // Connected, or heard advertising since the bridge started.
  bool present(const std::string& device_path) const;
  // The last signal strength BlueZ reported for the device.
  std::optional<std::int16_t> last_rssi(const std::string& device_path) const { return sightings_.rssi(device_path); }

  // The bridge's own discovery on an adapter: devices that appear meanwhile
  // were heard.
  void discovery_started(const std::string& adapter_path) { discovering_.insert(adapter_path); }
  void discovery_stopped(const std::string& adapter_path) { discovering_.erase(adapter_path); }

  // The link of the device at `path`, shared by every handle on it.
  std::shared_ptr<DeviceLink> link(const std::string& path);

 private:
  enum class BusState { closed, opening, open, failed };

  rt::Task<rt::Result<bool>> bus_ready();
  rt::Status start_opening();
  void on_bus_opened(rt::Result<OpenedBus> opened);
  std::vector<Match> matches();
  void apply_snapshot(Reply& reply, std::optional<rt::Error>& failure);

  void on_bluez_signal(sdbus::Message& message);
  void on_owner_changed(sdbus::Message& message);
  void on_interfaces_added(sdbus::Message& message);
  void on_interfaces_removed(sdbus::Message& message);
  void on_properties_changed(sdbus::Message& message);
  // BlueZ went away, restarted, or the bus broke: nothing held is valid.
  void forget_everything();
  void device_changed(const std::string& path);
  void every_device_changed();
  // `kind` leads the reason kept for the doctor ("no system bus: ").
  void report_unavailable(std::string_view kind, const rt::Error& why);

  rt::Executor executor_;
  BluezTiming timing_;
  BusState bus_state_ = BusState::closed;
  std::shared_ptr<BusOpener> opener_;
  rt::WaitList<> bus_waiters_;
  std::shared_ptr<BusConnection> bus_;
  ObjectCache objects_;
  Sightings sightings_;
  std::set<std::string> discovering_;
  bool current_ = false;
  bool unavailable_reported_ = false;
  std::optional<std::string> unavailable_;
  std::map<std::string, std::weak_ptr<DeviceLink>> links_;
};

}  // namespace central::bluez
