#include "central/bluez/bluez_peripheral.hpp"

#include <sdbus-c++/Types.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "central/bluez/bluez_client.hpp"
#include "central/bluez/bluez_names.hpp"

namespace central::bluez {
namespace {

// BlueZ keeps only so much for a slow reader either; beyond this the newest
// notifications are dropped.
constexpr std::size_t stream_capacity = 256;

rt::Error not_connected() { return rt::Error("not connected"); }

rt::Error not_found(const Uuid& characteristic) {
  return rt::Error("characteristic " + characteristic.to_string() + " not found");
}

std::string duration_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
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

BluezPeripheral::BluezPeripheral(std::shared_ptr<BluezClient> client, std::string path)
    : client_(std::move(client)), path_(std::move(path)), was_connected_(connected()) {}

bool BluezPeripheral::connected() const {
  const auto* device = client_->objects().find(path_, names::device);
  return device && property<bool>(*device, "Connected").value_or(false);
}

bool BluezPeripheral::services_resolved() const {
  const auto* device = client_->objects().find(path_, names::device);
  return device && property<bool>(*device, "Connected").value_or(false) &&
         property<bool>(*device, "ServicesResolved").value_or(false);
}

rt::Task<rt::Result<std::optional<PeripheralProperties>>> BluezPeripheral::properties() {
  const auto* device = client_->objects().find(path_, names::device);
  if (!device) co_return std::optional<PeripheralProperties>{};
  auto address = property<std::string>(*device, "Address");
  if (!address) co_return std::optional<PeripheralProperties>{};
  PeripheralProperties found;
  found.address = upper_case(*address);
  found.local_name = property<std::string>(*device, "Name");
  found.rssi = property<std::int16_t>(*device, "RSSI");
  found.services =
      parse_uuids(property<std::vector<std::string>>(*device, "UUIDs").value_or(std::vector<std::string>{}));
  co_return std::optional<PeripheralProperties>(std::move(found));
}

rt::Task<rt::Status> BluezPeripheral::connect() {
  if (!connected()) {
    auto reply = co_await client_->bus().call(path_, names::device, "Connect", client_->timing().connect);
    if (!reply.ok()) co_return reply.error();
  }
  co_return co_await await_services_resolved();
}

rt::Task<rt::Status> BluezPeripheral::await_services_resolved() {
  const auto links_lost = links_lost_;
  const auto limit = client_->timing().services_resolved;
  const auto deadline = rt::Clock::now() + limit;
  for (;;) {
    if (services_resolved()) co_return rt::Status{};
    if (links_lost_ != links_lost || !client_->objects().find(path_, names::device)) {
      co_return rt::Error("link lost before its services were resolved");
    }
    if (!co_await device_changes_.wait_until(deadline)) break;
  }
  // A link nobody can use would keep the device from every other app.
  (void)co_await client_->bus().call(path_, names::device, "Disconnect", client_->timing().call);
  co_return rt::Error("services not resolved within " + duration_text(limit));
}

rt::Task<rt::Status> BluezPeripheral::discover_services() {
  if (!connected()) co_return not_connected();
  discovered_.clear();
  const auto& objects = client_->objects();
  for (const auto& path : objects.paths_with(names::characteristic, path_)) {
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

rt::Task<rt::Status> BluezPeripheral::subscribe(Uuid characteristic) {
  const auto path = path_of(characteristic);
  if (!path) co_return not_found(characteristic);
  auto reply = co_await client_->bus().call(*path, names::characteristic, "StartNotify", client_->timing().call);
  if (!reply.ok()) co_return reply.error();
  subscribed_.insert(*path);
  co_return rt::Status{};
}

rt::Task<rt::Result<NotificationStream>> BluezPeripheral::notifications() {
  if (!connected()) co_return not_connected();
  auto [sender, receiver] = rt::make_queue<Notification>(stream_capacity);
  streams_.push_back(std::move(sender));
  co_return std::move(receiver);
}

rt::Task<rt::Status> BluezPeripheral::write_with_response(Uuid characteristic, std::vector<std::uint8_t> value) {
  const auto path = path_of(characteristic);
  if (!path) co_return not_found(characteristic);
  // "request" asks for a write with response, whatever the characteristic's flags allow.
  const std::map<std::string, sdbus::Variant> options{{"type", sdbus::Variant(std::string("request"))}};
  auto reply =
      co_await client_->bus().call(*path, names::characteristic, "WriteValue", client_->timing().call, value, options);
  if (!reply.ok()) co_return reply.error();
  co_return rt::Status{};
}

rt::Task<rt::Result<bool>> BluezPeripheral::is_connected() { co_return connected(); }

rt::Task<rt::Status> BluezPeripheral::disconnect() {
  auto reply = co_await client_->bus().call(path_, names::device, "Disconnect", client_->timing().call);
  end_link();
  if (!reply.ok()) co_return reply.error();
  co_return rt::Status{};
}

void BluezPeripheral::on_device_changed() {
  const bool now_connected = connected();
  if (was_connected_ && !now_connected) {
    ++links_lost_;
    end_link();
  }
  was_connected_ = now_connected;
  device_changes_.notify_all();
}

void BluezPeripheral::on_value(const std::string& characteristic_path, const std::vector<std::uint8_t>& value) {
  if (!subscribed_.contains(characteristic_path)) return;
  const auto* properties = client_->objects().find(characteristic_path, names::characteristic);
  const auto text = properties ? property<std::string>(*properties, "UUID") : std::nullopt;
  const auto uuid = text ? Uuid::parse(*text) : std::nullopt;
  if (!uuid) return;
  std::erase_if(streams_, [](const auto& stream) { return !stream.receiver_alive(); });
  for (auto& stream : streams_) (void)stream.try_send(Notification{*uuid, value});
}

// Dropping the senders ends every stream handed out on this link.
void BluezPeripheral::end_link() {
  streams_.clear();
  subscribed_.clear();
}

}  // namespace central::bluez
