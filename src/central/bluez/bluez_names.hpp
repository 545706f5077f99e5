#pragma once
// The D-Bus names through which BlueZ is reached.

namespace central::bluez::names {

inline constexpr const char* service = "org.bluez";
inline constexpr const char* root_path = "/";

inline constexpr const char* object_manager = "org.freedesktop.DBus.ObjectManager";
inline constexpr const char* properties = "org.freedesktop.DBus.Properties";
inline constexpr const char* adapter = "org.bluez.Adapter1";
inline constexpr const char* device = "org.bluez.Device1";
inline constexpr const char* characteristic = "org.bluez.GattCharacteristic1";

// Errors of the bus itself that mean BlueZ is not running.
inline constexpr const char* service_unknown = "org.freedesktop.DBus.Error.ServiceUnknown";
inline constexpr const char* name_has_no_owner = "org.freedesktop.DBus.Error.NameHasNoOwner";
// BlueZ's answer to a second StartDiscovery from the same client.
inline constexpr const char* in_progress = "org.bluez.Error.InProgress";

}  // namespace central::bluez::names
