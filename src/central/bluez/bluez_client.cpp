#include "central/bluez/bluez_client.hpp"

#include <algorithm>
#include <utility>

#include "central/bluez/bluez_names.hpp"
#include "central/bluez/device_link.hpp"
#include "runtime/duration_text.hpp"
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

BluezClient::BluezClient(rt::Executor ex, BluezTiming timing) : executor_(std::move(ex)), timing_(timing) {}

BluezClient::~BluezClient() {
  if (opener_) opener_->abandon();
}

rt::Task<rt::Result<bool>> BluezClient::bus_ready() {
  if (bus_state_ == BusState::closed) {
    if (auto started = start_opening(); !started) co_return started.error();
  }
  const auto deadline = rt::Clock::now() + timing_.bus_ready;
  while (bus_state_ == BusState::opening) {
    const bool woken = co_await bus_waiters_.wait_until(deadline);
    if (!woken) {
      co_return rt::Error("the system bus did not answer within " + rt::duration_text(timing_.bus_ready));
    }
  }
  co_return bus_state_ == BusState::open;
}

std::vector<Match> BluezClient::matches() {
  std::weak_ptr<BluezClient> weak = weak_from_this();
  std::vector<Match> list;
  list.push_back({bluez_signals, [weak](sdbus::Message& message) {
                    if (auto self = weak.lock()) self->on_bluez_signal(message);
                  }});
  list.push_back({bluez_owner_changes, [weak](sdbus::Message& message) {
                    if (auto self = weak.lock()) self->on_owner_changed(message);
                  }});
  return list;
}

rt::Status BluezClient::start_opening() {
  std::weak_ptr<BluezClient> weak = weak_from_this();
  auto opener = BusOpener::start(executor_, matches(), [weak](rt::Result<OpenedBus> opened) {
    if (auto self = weak.lock()) self->on_bus_opened(std::move(opened));
  });
  // Without its thread nothing is opening: the next operation tries again.
  if (!opener) return opener.error();
  opener_ = std::move(opener).value();
  bus_state_ = BusState::opening;
  return {};
}

void BluezClient::on_bus_opened(rt::Result<OpenedBus> opened) {
  opener_.reset();
  if (opened) {
    bus_ = std::make_shared<BusConnection>(executor_, std::move(opened).value());
    std::weak_ptr<BluezClient> weak = weak_from_this();
    bus_->on_lost([weak](const DbusError& why) {
      auto self = weak.lock();
      if (!self) return;
      self->report_unavailable("the system bus went away: ", why.error());
      self->forget_everything();
    });
    bus_->start();
    bus_state_ = BusState::open;
  } else {
    bus_state_ = BusState::failed;
    report_unavailable("no system bus: ", opened.error());
  }
  bus_waiters_.notify_all();
}

rt::Task<rt::Result<bool>> BluezClient::ensure_current() {
  auto ready = co_await bus_ready();
  if (!ready) co_return ready.error();
  if (!*ready) co_return false;
  if (current_) co_return true;
  auto failure = std::make_shared<std::optional<rt::Error>>();
  std::weak_ptr<BluezClient> weak = weak_from_this();
  BusConnection::OnArrival apply = [weak, failure](Reply& reply) {
    if (auto self = weak.lock()) self->apply_snapshot(reply, *failure);
  };
  auto reply = co_await bus_->call_in_order(std::move(apply), names::root_path, names::object_manager,
                                            "GetManagedObjects", timing_.call);
  if (!reply.ok()) {
    if (!bluez_absent(reply.failure()) && bus_->alive()) co_return reply.error();
    report_unavailable(bluez_absent(reply.failure()) ? "BlueZ is not running: " : "the system bus went away: ",
                       reply.failure().error());
    co_return false;
  }
  if (*failure) co_return **failure;
  co_return current_;
}

// Runs where the reply stands among the signals, so that the signals read
// before it are superseded and those read after it apply on top.
void BluezClient::apply_snapshot(Reply& reply, std::optional<rt::Error>& failure) {
  if (!reply.ok()) return;
  std::map<sdbus::ObjectPath, RawInterfaces> raw;
  try {
    reply.message() >> raw;
  } catch (const sdbus::Error& e) {
    failure = from_sdbus(e).error();
    return;
  }
  ObjectCache::Objects objects;
  for (const auto& [path, interfaces] : raw) objects.emplace(path, decode_interfaces(interfaces));
  sightings_.snapshot(objects);
  objects_.replace(std::move(objects));
  current_ = true;
  unavailable_reported_ = false;
  unavailable_.reset();
  every_device_changed();
}

bool BluezClient::present(const std::string& device_path) const {
  const auto* device = objects_.find(device_path, names::device);
  return device && sightings_.present(device_path, *device);
}

std::shared_ptr<DeviceLink> BluezClient::link(const std::string& path) {
  std::erase_if(links_, [](const auto& entry) { return entry.second.expired(); });
  if (auto it = links_.find(path); it != links_.end()) return it->second.lock();
  auto created = std::make_shared<DeviceLink>(shared_from_this(), path);
  links_.emplace(path, created);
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
  if (!added.contains(names::device)) return;
  if (const auto* device = objects_.find(path, names::device)) {
    const auto adapter = property<std::string>(*device, "Adapter");
    sightings_.added(path, *device, adapter && discovering_.contains(*adapter));
  }
  device_changed(path);
}

void BluezClient::on_interfaces_removed(sdbus::Message& message) {
  sdbus::ObjectPath path;
  std::vector<std::string> removed;
  message >> path >> removed;
  objects_.remove_interfaces(path, removed);
  if (std::find(removed.begin(), removed.end(), names::device) == removed.end()) return;
  sightings_.removed(path);
  device_changed(path);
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
    sightings_.changed(path, decoded);
    device_changed(path);
    return;
  }
  if (interface != names::characteristic) return;
  auto value = property<std::vector<std::uint8_t>>(decoded, "Value");
  auto device = objects_.ancestor_with(path, names::device);
  if (!value || !device) return;
  if (auto it = links_.find(*device); it != links_.end()) {
    if (auto link = it->second.lock()) link->on_value(path, *value);
  }
}

void BluezClient::forget_everything() {
  objects_.clear();
  sightings_.clear();
  discovering_.clear();
  current_ = false;
  every_device_changed();
}

void BluezClient::device_changed(const std::string& path) {
  if (auto it = links_.find(path); it != links_.end()) {
    if (auto link = it->second.lock()) link->on_device_changed();
  }
}

void BluezClient::every_device_changed() {
  // A link may drop the last reference to another while it reacts.
  std::vector<std::shared_ptr<DeviceLink>> live;
  for (const auto& [path, weak] : links_) {
    if (auto link = weak.lock()) live.push_back(std::move(link));
  }
  for (const auto& link : live) link->on_device_changed();
}

void BluezClient::report_unavailable(std::string_view kind, const rt::Error& why) {
  unavailable_ = std::string(kind) + why.message();
  if (unavailable_reported_) return;
  unavailable_reported_ = true;
  rt::log::debug(rt::log::trainer_ble, "bluetooth unavailable: " + why.message());
}

}  // namespace central::bluez
