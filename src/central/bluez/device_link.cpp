#include "central/bluez/device_link.hpp"

#include <algorithm>

#include "central/bluez/bluez_client.hpp"
#include "central/bluez/bluez_names.hpp"

namespace central::bluez {
namespace {

// BlueZ keeps only so much for a slow reader either; beyond this the newest
// notifications are dropped.
constexpr std::size_t stream_capacity = 256;

}  // namespace

DeviceLink::DeviceLink(std::shared_ptr<BluezClient> client, std::string path)
    : client_(std::move(client)), path_(std::move(path)), was_connected_(connected()) {}

bool DeviceLink::listed() const { return client_->objects().find(path_, names::device) != nullptr; }

bool DeviceLink::connected() const {
  const auto* device = client_->objects().find(path_, names::device);
  return device && property<bool>(*device, "Connected").value_or(false);
}

bool DeviceLink::services_resolved() const {
  const auto* device = client_->objects().find(path_, names::device);
  return connected() && property<bool>(*device, "ServicesResolved").value_or(false);
}

rt::Task<bool> DeviceLink::next_change(rt::Clock::time_point deadline) {
  co_return co_await change_waiters_.wait_until(deadline);
}

void DeviceLink::end_disconnect() {
  disconnecting_ = false;
  end();
  change_waiters_.notify_all();
}

rt::Task<void> DeviceLink::disconnect_settled() {
  while (disconnecting_) co_await change_waiters_.wait();
}

bool DeviceLink::leave() {
  if (users_ > 0) --users_;
  return users_ == 0;
}

NotificationStream DeviceLink::open_stream(const void* holder) {
  auto [sender, receiver] = rt::make_queue<Notification>(stream_capacity);
  streams_.emplace_back(holder, std::move(sender));
  return std::move(receiver);
}

// Dropping a sender ends its stream.
void DeviceLink::close_streams(const void* holder) {
  std::erase_if(streams_, [holder](const auto& stream) { return stream.first == holder; });
}

void DeviceLink::end() {
  streams_.clear();
  subscribed_.clear();
}

void DeviceLink::on_device_changed() {
  const bool now_connected = connected();
  if (was_connected_ && !now_connected) {
    ++links_lost_;
    end();
  }
  was_connected_ = now_connected;
  change_waiters_.notify_all();
}

void DeviceLink::on_value(const std::string& characteristic_path, const std::vector<std::uint8_t>& value) {
  if (!subscribed_.contains(characteristic_path)) return;
  const auto* properties = client_->objects().find(characteristic_path, names::characteristic);
  const auto text = properties ? property<std::string>(*properties, "UUID") : std::nullopt;
  const auto uuid = text ? Uuid::parse(*text) : std::nullopt;
  if (!uuid) return;
  std::erase_if(streams_, [](const auto& stream) { return !stream.second.receiver_alive(); });
  for (auto& stream : streams_) (void)stream.second.try_send(Notification{*uuid, value});
}

}  // namespace central::bluez
