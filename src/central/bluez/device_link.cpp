#include "central/bluez/device_link.hpp"

#include <algorithm>

#include "central/bluez/bluez_client.hpp"
#include "central/bluez/bluez_names.hpp"

namespace central::bluez {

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

NotificationStream DeviceLink::open_stream(const void* holder) { return streams_.open(holder); }

void DeviceLink::close_streams(const void* holder) { streams_.close(holder); }

void DeviceLink::end() {
  streams_.close_all();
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
  streams_.deliver(Notification{*uuid, value});
}

}  // namespace central::bluez
