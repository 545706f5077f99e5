#include "central/bluez/sightings.hpp"

#include "central/bluez/bluez_names.hpp"

namespace central::bluez {

void Sightings::heard(const std::string& path, std::optional<std::int16_t> rssi) {
  auto& kept = heard_[path];
  if (rssi) kept = rssi;
}

void Sightings::snapshot(const ObjectCache::Objects& objects) {
  std::erase_if(heard_, [&](const auto& entry) {
    auto object = objects.find(entry.first);
    return object == objects.end() || !object->second.contains(names::device);
  });
  for (const auto& [path, interfaces] : objects) {
    auto device = interfaces.find(names::device);
    if (device == interfaces.end()) continue;
    if (auto rssi = property<std::int16_t>(device->second, "RSSI")) heard(path, rssi);
  }
}

void Sightings::added(const std::string& path, const Properties& device, bool discovering) {
  const auto rssi = property<std::int16_t>(device, "RSSI");
  if (rssi || discovering) heard(path, rssi);
}

void Sightings::changed(const std::string& path, const Properties& changed) {
  if (auto rssi = property<std::int16_t>(changed, "RSSI")) heard(path, rssi);
}

void Sightings::removed(const std::string& path) { heard_.erase(path); }

bool Sightings::present(const std::string& path, const Properties& device) const {
  return property<bool>(device, "Connected").value_or(false) || heard_.contains(path);
}

std::optional<std::int16_t> Sightings::rssi(std::string_view path) const {
  auto it = heard_.find(path);
  return it == heard_.end() ? std::nullopt : it->second;
}

}  // namespace central::bluez
