#pragma once
// The slice of Windows' Bluetooth LE API the backend uses, as the thin layer
// over the WinRT classes offers it (abi/): the radio, the advertisement
// watcher, devices from their address, uncached GATT discovery, the client
// characteristic configuration descriptor, value changes, uncached reads and
// writes with response. Everything above it (the logic of the backend) is tested against
// a fake of this interface.
//
// Windows calls back on threads of its own: every callback here may come on
// any thread, inside the call that started it or later, until the object that
// started it or its registration is gone. Failures of the calls themselves
// (HRESULTs) arrive as errors with the thin layer's text; outcomes of the
// GATT exchange arrive as a GattStatus for the logic to word.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "central/uuid.hpp"
#include "runtime/result.hpp"

namespace central::winrt {

using Bytes = std::vector<std::uint8_t>;
template <class T>
using Callback = std::function<void(T)>;

// BluetoothAdapter.GetDefaultAsync, its IsLowEnergySupported and its radio's state.
enum class RadioState { absent, no_low_energy, off, on };

// GattCommunicationStatus, with the ATT error code of a protocol error.
struct GattStatus {
  enum class Code { success, unreachable, protocol_error, access_denied };
  Code code = Code::success;
  std::uint8_t att_error = 0;

  bool ok() const { return code == Code::success; }
};

// BluetoothAddressType: whether a device's address is its public one or a
// random one of its own making. Windows finds a device by its address only
// with the right type; given none, it must guess.
enum class AddressType { public_address, random };

// One advertisement or scan response, as BluetoothLEAdvertisementReceived
// gives it: Windows reports the two separately, each with part of the data.
struct Advertisement {
  std::uint64_t address = 0;
  std::optional<std::string> local_name;  // UTF-8; absent when this report carries none
  std::int16_t rssi = 0;
  std::vector<Uuid> services;
  // Absent where Windows does not say (before Windows 10 2004, or an anonymous advertisement).
  std::optional<AddressType> address_type = std::nullopt;
};

// An event registration (a WinRT event token): destroying it removes the handler.
class Registration {
 public:
  virtual ~Registration() = default;
};
using RegistrationPtr = std::unique_ptr<Registration>;

// A running BluetoothLEAdvertisementWatcher; destroying it stops it.
class Watcher {
 public:
  virtual ~Watcher() = default;
  virtual void stop() = 0;
};
using WatcherPtr = std::unique_ptr<Watcher>;

// GattClientCharacteristicConfigurationDescriptorValue.
enum class Cccd { notify, indicate };

// A GattReadResult: the value means something only when the status is success.
struct ReadReply {
  GattStatus status;
  Bytes value;
};

class GattCharacteristic {
 public:
  virtual ~GattCharacteristic() = default;
  virtual Uuid uuid() const = 0;
  virtual bool can_notify() const = 0;
  virtual bool can_indicate() const = 0;
  virtual void write_cccd(Cccd value, Callback<rt::Result<GattStatus>> done) = 0;
  virtual void write_with_response(Bytes value, Callback<rt::Result<GattStatus>> done) = 0;
  // From the device, never from Windows' cache.
  virtual void read_uncached(Callback<rt::Result<ReadReply>> done) = 0;
  virtual rt::Result<RegistrationPtr> on_value_changed(Callback<Bytes> changed) = 0;
};
using CharacteristicPtr = std::shared_ptr<GattCharacteristic>;

// The device's GattSession: Windows' record of this program's link to it.
// Asked to maintain the connection, Windows keeps the link up while the
// session is open and connects again by itself when the device is back. Its
// status event carries the status it was raised for.
class GattLinkSession {
 public:
  virtual ~GattLinkSession() = default;
  virtual rt::Status maintain_connection() = 0;
  virtual rt::Result<RegistrationPtr> on_status_changed(Callback<bool> active) = 0;
  virtual void close() = 0;
};
using SessionPtr = std::shared_ptr<GattLinkSession>;

struct CharacteristicsReply {
  GattStatus status;
  std::vector<CharacteristicPtr> characteristics;
};

class GattService {
 public:
  virtual ~GattService() = default;
  virtual Uuid uuid() const = 0;
  virtual void characteristics_uncached(Callback<rt::Result<CharacteristicsReply>> done) = 0;
  // The device's session (every service of one device gives the same); null
  // where Windows gives none.
  virtual SessionPtr session() = 0;
  virtual void close() = 0;
};
using ServicePtr = std::shared_ptr<GattService>;

struct ServicesReply {
  GattStatus status;
  std::vector<ServicePtr> services;
};

// A BluetoothLEDevice. Windows connects when it is first asked for services
// and keeps the link while any reference to the device or its services lives.
class LeDevice {
 public:
  virtual ~LeDevice() = default;
  virtual bool connected() const = 0;
  // With the status read when the handler runs: Windows' event carries none,
  // so a loss that Windows follows at once with a reconnection reads
  // "connected", twice.
  virtual rt::Result<RegistrationPtr> on_connection_changed(Callback<bool> connected) = 0;
  virtual void services_uncached(Callback<rt::Result<ServicesReply>> done) = 0;
  virtual void close() = 0;
};
using DevicePtr = std::shared_ptr<LeDevice>;

class WindowsBluetooth {
 public:
  virtual ~WindowsBluetooth() = default;
  virtual void radio_state(Callback<rt::Result<RadioState>> done) = 0;
  // Active scanning: advertisements and scan responses. `stopped` comes when
  // Windows stops the watcher by itself, with its reason when it failed (the
  // radio went off).
  virtual rt::Result<WatcherPtr> start_watcher(Callback<Advertisement> heard,
                                               Callback<std::optional<rt::Error>> stopped) = 0;
  // A null device: Windows knows no device at that address (of that type).
  // Without a type Windows guesses it, and finds a random-address device
  // only if it guesses right.
  virtual void device_from_address(std::uint64_t address, std::optional<AddressType> type,
                                   Callback<rt::Result<DevicePtr>> done) = 0;
};

}  // namespace central::winrt
