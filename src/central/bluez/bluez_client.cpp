#include "central/bluez/bluez_client.hpp"

#include <algorithm>
#include <utility>

#include "central/bluez/bluez_names.hpp"
#include "central/bluez/bluez_peripheral.hpp"
#include "runtime/log.hpp"

namespace central::bluez {
namespace {

const std::string bluez_signals = "type='signal',sender='org.bluez'";
const std::string bluez_owner_changes =
    "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
    "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='org.bluez'";

bool bluez_absent(const DbusError& error) {
  return error.is(names::service_unknown) || error.is(names::name_has_no_owner);
}

}  // namespace

rt::Result<std::shared_ptr<BluezClient>> BluezClient::open(rt::Executor ex, BluezTiming timing) {
  auto bus = BusConnection::open_system(std::move(ex));
  if (!bus) return bus.error();
  auto client = std::make_shared<BluezClient>(std::move(bus.value()), timing);
  if (auto subscribed = client->subscribe(); !subscribed) return subscribed.error();
  client->bus_->start();
  return client;
}

BluezClient::BluezClient(std::shared_ptr<BusConnection> bus, BluezTiming timing)
    : bus_(std::move(bus)), timing_(timing) {}

rt::Status BluezClient::subscribe() {
  std::weak_ptr<BluezClient> weak = weak_from_this();
  auto signals = bus_->add_match(bluez_signals, [weak](sdbus::Message& message) {
    if (auto self = weak.lock()) self->on_bluez_signal(message);
  });
  if (!signals) return signals;
  auto owners = bus_->add_match(bluez_owner_changes, [weak](sdbus::Message& message) {
    if (auto self = weak.lock()) self->on_owner_changed(message);
  });
  if (!owners) return owners;
  bus_->on_lost([weak](const DbusError& why) {
    auto self = weak.lock();
    if (!self) return;
    self->report_unavailable(why);
    self->forget_everything();
  });
  return {};
}

rt::Task<rt::Result<bool>> BluezClient::ensure_current() {
  if (current_) co_return true;
  auto reply = co_await bus_->call(names::root_path, names::object_manager, "GetManagedObjects", timing_.call);
  if (!reply.ok()) {
    if (!bluez_absent(reply.failure()) && bus_->alive()) co_return reply.error();
    report_unavailable(reply.failure());
    co_return false;
  }
  std::map<sdbus::ObjectPath, RawInterfaces> raw;
  try {
    reply.message() >> raw;
  } catch (const sdbus::Error& e) {
    co_return from_sdbus(e).error();
  }
  ObjectCache::Objects objects;
  for (const auto& [path, interfaces] : raw) objects.emplace(path, decode_interfaces(interfaces));
  objects_.replace(std::move(objects));
  current_ = true;
  unavailable_reported_ = false;
  every_device_changed();
  co_return true;
}

std::shared_ptr<BluezPeripheral> BluezClient::peripheral(const std::string& path) {
  std::erase_if(peripherals_, [](const auto& entry) { return entry.second.expired(); });
  if (auto it = peripherals_.find(path); it != peripherals_.end()) return it->second.lock();
  auto created = std::make_shared<BluezPeripheral>(shared_from_this(), path);
  peripherals_.emplace(path, created);
  return created;
}

void BluezClient::on_bluez_signal(sdbus::Message& message) {
  const auto interface = message.getInterfaceName();
  const auto member = message.getMemberName();
  if (interface == names::object_manager && member == "InterfacesAdded") on_interfaces_added(message);
  if (interface == names::object_manager && member == "InterfacesRemoved") on_interfaces_removed(message);
  if (interface == names::properties && member == "PropertiesChanged") on_properties_changed(message);
}

// A new owner of BlueZ's name is a BlueZ that knows nothing of this client.
void BluezClient::on_owner_changed(sdbus::Message& message) {
  std::string name, old_owner, new_owner;
  message >> name >> old_owner >> new_owner;
  if (name != names::service) return;
  rt::log::debug(rt::log::trainer_ble, new_owner.empty() ? "bluez stopped" : "bluez started");
  forget_everything();
}

void BluezClient::on_interfaces_added(sdbus::Message& message) {
  sdbus::ObjectPath path;
  RawInterfaces added;
  message >> path >> added;
  objects_.add_interfaces(path, decode_interfaces(added));
  if (added.contains(names::device)) device_changed(path);
}

void BluezClient::on_interfaces_removed(sdbus::Message& message) {
  sdbus::ObjectPath path;
  std::vector<std::string> removed;
  message >> path >> removed;
  objects_.remove_interfaces(path, removed);
  if (std::find(removed.begin(), removed.end(), names::device) != removed.end()) device_changed(path);
}

void BluezClient::on_properties_changed(sdbus::Message& message) {
  std::string interface;
  RawProperties changed;
  std::vector<std::string> invalidated;
  message >> interface >> changed >> invalidated;
  const std::string path = message.getPath();
  const auto decoded = decode_properties(changed);
  objects_.change_properties(path, interface, decoded, invalidated);
  if (interface == names::device) {
    device_changed(path);
    return;
  }
  if (interface != names::characteristic) return;
  auto value = property<std::vector<std::uint8_t>>(decoded, "Value");
  auto device = objects_.ancestor_with(path, names::device);
  if (!value || !device) return;
  if (auto it = peripherals_.find(*device); it != peripherals_.end()) {
    if (auto peripheral = it->second.lock()) peripheral->on_value(path, *value);
  }
}

void BluezClient::forget_everything() {
  objects_.clear();
  current_ = false;
  every_device_changed();
}

void BluezClient::device_changed(const std::string& path) {
  if (auto it = peripherals_.find(path); it != peripherals_.end()) {
    if (auto peripheral = it->second.lock()) peripheral->on_device_changed();
  }
}

void BluezClient::every_device_changed() {
  // A peripheral may drop the last reference to another while it reacts.
  std::vector<std::shared_ptr<BluezPeripheral>> live;
  for (const auto& [path, weak] : peripherals_) {
    if (auto peripheral = weak.lock()) live.push_back(std::move(peripheral));
  }
  for (const auto& peripheral : live) peripheral->on_device_changed();
}

void BluezClient::report_unavailable(const DbusError& why) {
  if (unavailable_reported_) return;
  unavailable_reported_ = true;
  rt::log::debug(rt::log::trainer_ble, "bluetooth unavailable: " + why.error().message());
}

}  // namespace central::bluez
