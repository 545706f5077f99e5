#pragma once
// The Bluetooth LE central the bridge drives: adapters, scanning and the
// peripherals they know. Every operation completes with a value or fails with
// an error carrying the central's own text. Backends: virtual/ (a world
// described in a file, for trying the bridge without hardware), bluez/ (Linux's
// Bluetooth over D-Bus, a module that module/ opens at the first operation),
// winrt/ (Windows' Bluetooth LE classes), system/ (platforms without a backend).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "central/uuid.hpp"
#include "runtime/queue.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/result.hpp"

namespace central {

struct PeripheralProperties {
  std::string address;  // text form: six upper-case hex bytes with colons
  std::optional<std::string> local_name;
  std::optional<std::int16_t> rssi;
  std::vector<Uuid> services;  // advertised service UUIDs
};

struct Characteristic {
  Uuid uuid;
};

struct Notification {
  Uuid characteristic;
  std::vector<std::uint8_t> value;
};

// Incoming notifications and indications of one peripheral, in arrival
// order; closed when the link goes.
using NotificationStream = rt::QueueReceiver<Notification>;

class Peripheral {
 public:
  virtual ~Peripheral() = default;

  // Absent when the platform has no properties for it.
  virtual rt::Task<rt::Result<std::optional<PeripheralProperties>>> properties() = 0;
  virtual rt::Task<rt::Status> connect() = 0;
  virtual rt::Task<rt::Status> discover_services() = 0;
  // The characteristics found by the last service discovery, in platform order.
  virtual std::vector<Characteristic> characteristics() const = 0;
  virtual rt::Task<rt::Status> subscribe(Uuid characteristic) = 0;
  virtual rt::Task<rt::Result<NotificationStream>> notifications() = 0;
  virtual rt::Task<rt::Status> write_with_response(Uuid characteristic, std::vector<std::uint8_t> value) = 0;
  // The characteristic's value as the device gives it now (features, ranges).
  virtual rt::Task<rt::Result<std::vector<std::uint8_t>>> read(Uuid characteristic) = 0;
  virtual rt::Task<rt::Result<bool>> is_connected() = 0;
  virtual rt::Task<rt::Status> disconnect() = 0;
};

using PeripheralPtr = std::shared_ptr<Peripheral>;

class Adapter {
 public:
  virtual ~Adapter() = default;

  // An empty filter means every device.
  virtual rt::Task<rt::Status> start_scan(std::vector<Uuid> service_filter) = 0;
  virtual rt::Task<rt::Status> stop_scan() = 0;
  // Every peripheral the platform knows now, in the platform's order.
  virtual rt::Task<rt::Result<std::vector<PeripheralPtr>>> peripherals() = 0;
};

using AdapterPtr = std::shared_ptr<Adapter>;

class Central {
 public:
  virtual ~Central() = default;
  virtual rt::Task<rt::Result<std::vector<AdapterPtr>>> adapters() = 0;
  // Why the last look found no adapter where the platform tells more than
  // that: "no system bus: ...", "BlueZ is not running: ..." (for the doctor).
  virtual std::optional<std::string> unavailable_reason() const { return std::nullopt; }

  // Held by whoever scans or looks a device up through this central: the
  // radio runs one scan at a time, and a lookup must not stop another's scan.
  rt::AsyncMutex& scan_lock() { return scan_lock_; }

 private:
  rt::AsyncMutex scan_lock_;
};

}  // namespace central
