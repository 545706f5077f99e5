#include "central/bluez/property_value.hpp"

#include <sdbus-c++/Types.h>

namespace central::bluez {
namespace {

std::optional<PropertyValue> decode(const sdbus::Variant& value) {
  const auto type = value.peekValueType();
  if (type == "b") return PropertyValue(value.get<bool>());
  if (type == "n") return PropertyValue(value.get<std::int16_t>());
  if (type == "s") return PropertyValue(value.get<std::string>());
  if (type == "o") return PropertyValue(std::string(value.get<sdbus::ObjectPath>()));
  if (type == "as") return PropertyValue(value.get<std::vector<std::string>>());
  if (type == "ay") return PropertyValue(value.get<std::vector<std::uint8_t>>());
  return std::nullopt;
}

}  // namespace

Properties decode_properties(const RawProperties& raw) {
  Properties properties;
  for (const auto& [name, value] : raw) {
    if (auto decoded = decode(value)) properties.emplace(name, std::move(*decoded));
  }
  return properties;
}

Interfaces decode_interfaces(const RawInterfaces& raw) {
  Interfaces interfaces;
  for (const auto& [name, properties] : raw) interfaces.emplace(name, decode_properties(properties));
  return interfaces;
}

}  // namespace central::bluez
