#pragma once
// The bridge's copy of BlueZ's objects (adapters, devices, GATT services and
// characteristics with their properties), filled from GetManagedObjects and
// kept current from InterfacesAdded, InterfacesRemoved and PropertiesChanged.
// Objects are kept in object-path order, which is the order BlueZ's own
// listing gives to adapters, devices and characteristics.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "central/bluez/property_value.hpp"

namespace central::bluez {

class ObjectCache {
 public:
  using Objects = std::map<std::string, Interfaces, std::less<>>;

  void replace(Objects objects) { objects_ = std::move(objects); }
  void clear() { objects_.clear(); }

  void add_interfaces(const std::string& path, Interfaces added);
  void remove_interfaces(const std::string& path, const std::vector<std::string>& removed);
  // A change for an object or interface not held is ignored: the next full
  // listing brings it.
  void change_properties(const std::string& path, std::string_view interface, const Properties& changed,
                         const std::vector<std::string>& invalidated);

  // The paths of objects with `interface`; with `below`, only those under it.
  std::vector<std::string> paths_with(std::string_view interface, std::string_view below = {}) const;
  const Properties* find(std::string_view path, std::string_view interface) const;
  // The nearest object at or above `path` with `interface`: a characteristic's device.
  std::optional<std::string> ancestor_with(std::string_view path, std::string_view interface) const;

 private:
  Objects objects_;
};

}  // namespace central::bluez
