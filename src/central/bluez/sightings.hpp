#pragma once
// Which devices are around. BlueZ lists every device it remembers: paired ones
// for ever, others for about 30 s after they were last heard. Only a device
// that is connected, or for which BlueZ reported an advertisement since the
// bridge started (a signal strength, or its appearance during the bridge's
// own discovery), counts as present; the others are neither offered nor
// matched. The last signal strength heard is kept, because BlueZ forgets it
// as soon as a discovery stops.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "central/bluez/object_cache.hpp"
#include "central/bluez/property_value.hpp"

namespace central::bluez {

class Sightings {
 public:
  // BlueZ's full listing: devices it no longer lists are forgotten.
  void snapshot(const ObjectCache::Objects& objects);
  // A device object appeared; `discovering` while the bridge's discovery runs on its adapter.
  void added(const std::string& path, const Properties& device, bool discovering);
  void changed(const std::string& path, const Properties& changed);
  void removed(const std::string& path);
  void clear() { heard_.clear(); }

  // `device` is the device's current Device1 properties.
  bool present(const std::string& path, const Properties& device) const;
  std::optional<std::int16_t> rssi(std::string_view path) const;

 private:
  void heard(const std::string& path, std::optional<std::int16_t> rssi);

  // Path -> the last signal strength heard, if any.
  std::map<std::string, std::optional<std::int16_t>, std::less<>> heard_;
};

}  // namespace central::bluez
