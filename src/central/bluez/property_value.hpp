#pragma once
// BlueZ's object properties as the bridge keeps them: only the value types it
// reads (booleans, 16-bit integers, strings and object paths, string lists and
// byte arrays); properties of any other type are left out.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sdbus {
class Variant;
}

namespace central::bluez {

using PropertyValue =
    std::variant<bool, std::int16_t, std::string, std::vector<std::string>, std::vector<std::uint8_t>>;
using Properties = std::map<std::string, PropertyValue, std::less<>>;
using Interfaces = std::map<std::string, Properties, std::less<>>;

using RawProperties = std::map<std::string, sdbus::Variant>;
using RawInterfaces = std::map<std::string, RawProperties>;

Properties decode_properties(const RawProperties& raw);
Interfaces decode_interfaces(const RawInterfaces& raw);

// The property `name` when it is present and of type T.
template <class T>
std::optional<T> property(const Properties& properties, std::string_view name) {
  auto it = properties.find(name);
  if (it == properties.end()) return std::nullopt;
  if (const auto* value = std::get_if<T>(&it->second)) return *value;
  return std::nullopt;
}

}  // namespace central::bluez
