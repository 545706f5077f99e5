#include "central/bluez/bluez_peripheral.hpp"

#include <sdbus-c++/Types.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "central/bluez/bluez_client.hpp"
#include "central/bluez/bluez_names.hpp"
#include "central/bluez/dbus_error.hpp"
#include "central/bluez/device_link.hpp"
#include "runtime/duration_text.hpp"

namespace central::bluez {
namespace {

rt::Error not_connected() { return rt::Error("not connected"); }

rt::Error not_found(const Uuid& characteristic) {
  return rt::Error("characteristic " + characteristic.to_string() + " not found");
}

std::string upper_case(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

std::vector<Uuid> parse_uuids(const std::vector<std::string>& texts) {
  std::vector<Uuid> uuids;
  for (const auto& text : texts) {
    if (auto uuid = Uuid::parse(text)) uuids.push_back(*uuid);
  }
  return uuids;
}

}  // namespace

BluezPeripheral::BluezPeripheral(std::shared_ptr<DeviceLink> link) : link_(std::move(link)) {}

BluezPeripheral::~BluezPeripheral() { let_go(); }

const std::string& BluezPeripheral::path() const { return link_->path(); }

void BluezPeripheral::let_go() {
  link_->close_streams(this);
  if (!using_link_) return;
  using_link_ = false;
  (void)link_->leave();
}

rt::Task<rt::Result<std::optional<PeripheralProperties>>> BluezPeripheral::properties() {
  auto& client = link_->client();
  const auto* device = client.objects().find(path(), names::device);
  if (!device) co_return std::optional<PeripheralProperties>{};
  auto address = property<std::string>(*device, "Address");
  if (!address) co_return std::optional<PeripheralProperties>{};
  PeripheralProperties found;
  found.address = upper_case(*address);
  found.local_name = property<std::string>(*device, "Name");
  found.rssi = client.last_rssi(path());
  found.services =
      parse_uuids(property<std::vector<std::string>>(*device, "UUIDs").value_or(std::vector<std::string>{}));
  co_return std::optional<PeripheralProperties>(std::move(found));
}

rt::Task<rt::Status> BluezPeripheral::connect() {
  if (!using_link_) {
    using_link_ = true;
    link_->join();
  }
  co_await link_->disconnect_settled();
  if (!link_->connected()) {
    auto& client = link_->client();
    auto reply = co_await client.bus().call(path(), names::device, "Connect", client.timing().connect);
    if (!reply.ok()) {
      let_go();
      co_return reply.error();
    }
  }
  auto resolved = co_await await_services_resolved();
  if (!resolved) let_go();
  co_return resolved;
}

rt::Task<rt::Status> BluezPeripheral::await_services_resolved() {
  auto& client = link_->client();
  const auto links_lost = link_->links_lost();
  const auto limit = client.timing().services_resolved;
  const auto deadline = rt::Clock::now() + limit;
  for (;;) {
    if (link_->services_resolved()) co_return rt::Status{};
    if (link_->links_lost() != links_lost || !link_->listed()) {
      co_return rt::Error("link lost before its services were resolved");
    }
    const bool changed = co_await link_->next_change(deadline);
    if (!changed) break;
  }
  // A link nobody can use would keep the device from every other app.
  if (link_->users() <= 1) (void)co_await disconnect_link();
  co_return rt::Error("services not resolved within " + rt::duration_text(limit));
}

rt::Task<rt::Status> BluezPeripheral::discover_services() {
  if (!link_->connected()) co_return not_connected();
  discovered_.clear();
  const auto& objects = link_->client().objects();
  for (const auto& path : objects.paths_with(names::characteristic, path())) {
    const auto text = property<std::string>(*objects.find(path, names::characteristic), "UUID");
    if (auto uuid = text ? Uuid::parse(*text) : std::nullopt) discovered_.push_back({path, *uuid});
  }
  co_return rt::Status{};
}

std::vector<Characteristic> BluezPeripheral::characteristics() const {
  std::vector<Characteristic> list;
  for (const auto& found : discovered_) list.push_back({found.uuid});
  return list;
}

std::optional<std::string> BluezPeripheral::path_of(const Uuid& characteristic) const {
  auto it = std::find_if(discovered_.begin(), discovered_.end(),
                         [&](const Found& found) { return found.uuid == characteristic; });
  if (it == discovered_.end()) return std::nullopt;
  return it->path;
}

// BlueZ keeps one notification session per client and characteristic: a
// characteristic another holder subscribed on this link is already notifying.
rt::Task<rt::Status> BluezPeripheral::subscribe(Uuid characteristic) {
  const auto path = path_of(characteristic);
  if (!path) co_return not_found(characteristic);
  if (link_->subscribed(*path)) co_return rt::Status{};
  auto& client = link_->client();
  auto reply = co_await client.bus().call(*path, names::characteristic, "StartNotify", client.timing().call);
  if (!reply.ok()) co_return reply.error();
  link_->add_subscription(*path);
  co_return rt::Status{};
}

rt::Task<rt::Result<NotificationStream>> BluezPeripheral::notifications() {
  if (!link_->connected()) co_return not_connected();
  co_return link_->open_stream(this);
}

rt::Task<rt::Status> BluezPeripheral::write_with_response(Uuid characteristic, std::vector<std::uint8_t> value) {
  const auto path = path_of(characteristic);
  if (!path) co_return not_found(characteristic);
  // "request" asks for a write with response, whatever the characteristic's flags allow.
  const std::map<std::string, sdbus::Variant> options{{"type", sdbus::Variant(std::string("request"))}};
  auto& client = link_->client();
  auto reply = co_await client.bus().call(*path, names::characteristic, "WriteValue", client.timing().call, value,
                                          options);
  if (!reply.ok()) co_return reply.error();
  co_return rt::Status{};
}

rt::Task<rt::Result<std::vector<std::uint8_t>>> BluezPeripheral::read(Uuid characteristic) {
  const auto path = path_of(characteristic);
  if (!path) co_return not_found(characteristic);
  const std::map<std::string, sdbus::Variant> no_options;
  auto& client = link_->client();
  auto reply = co_await client.bus().call(*path, names::characteristic, "ReadValue", client.timing().call, no_options);
  if (!reply.ok()) co_return reply.error();
  std::vector<std::uint8_t> value;
  try {
    reply.message() >> value;
  } catch (const sdbus::Error& e) {
    co_return from_sdbus(e).error();
  }
  co_return value;
}

rt::Task<rt::Result<bool>> BluezPeripheral::is_connected() { co_return link_->connected(); }

rt::Task<rt::Status> BluezPeripheral::disconnect() {
  let_go();
  if (link_->users() > 0) co_return rt::Status{};
  co_return co_await disconnect_link();
}

rt::Task<rt::Status> BluezPeripheral::disconnect_link() {
  auto& client = link_->client();
  link_->begin_disconnect();
  auto reply = co_await client.bus().call(path(), names::device, "Disconnect", client.timing().call);
  link_->end_disconnect();
  if (!reply.ok()) co_return reply.error();
  co_return rt::Status{};
}

}  // namespace central::bluez
