#pragma once
// A fake of Windows' Bluetooth LE API as the backend sees it
// (WindowsBluetooth): a radio, a watcher the test feeds advertisements to,
// and devices with services and characteristics whose outcomes the test sets.
// Replies come at once inside the call, from another thread, or are held
// until the test releases them, as Windows' own completions may.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "central/winrt/windows_bluetooth.hpp"

namespace central::winrt::fake {

enum class Delivery { at_once, other_thread, held };

// How replies are delivered, shared by every fake object of one Windows.
class Replies {
 public:
  Delivery delivery = Delivery::at_once;

  template <class T>
  void give(Callback<T> done, T value) {
    auto reply = [done = std::move(done), value = std::move(value)]() mutable { done(std::move(value)); };
    switch (delivery) {
      case Delivery::at_once:
        reply();
        break;
      case Delivery::other_thread:
        std::thread(std::move(reply)).join();
        break;
      case Delivery::held:
        held_.push_back(std::move(reply));
        break;
    }
  }

  std::size_t held() const { return held_.size(); }
  void release() {
    auto replies = std::exchange(held_, {});
    for (auto& reply : replies) reply();
  }

 private:
  std::vector<std::function<void()>> held_;
};

// An event handler slot; the registration empties it when dropped.
template <class T>
class Handler {
 public:
  rt::Result<RegistrationPtr> set(Callback<T> handler) {
    *slot_ = std::move(handler);
    return RegistrationPtr(std::make_unique<Token>(slot_));
  }
  bool set() const { return static_cast<bool>(*slot_); }
  void raise(T value) const {
    if (*slot_) (*slot_)(std::move(value));
  }

 private:
  struct Token : Registration {
    explicit Token(std::shared_ptr<Callback<T>> slot) : slot(std::move(slot)) {}
    ~Token() override { *slot = nullptr; }
    std::shared_ptr<Callback<T>> slot;
  };
  std::shared_ptr<Callback<T>> slot_ = std::make_shared<Callback<T>>();
};

class FakeCharacteristic final : public GattCharacteristic {
 public:
  FakeCharacteristic(Replies& replies, Uuid uuid, bool notify, bool indicate)
      : replies_(replies), uuid_(uuid), notify_(notify), indicate_(indicate) {}

  Uuid uuid() const override { return uuid_; }
  bool can_notify() const override { return notify_; }
  bool can_indicate() const override { return indicate_; }
  void write_cccd(Cccd value, Callback<rt::Result<GattStatus>> done) override {
    cccd_writes.push_back(value);
    if (cccd_status.ok()) cccd = value;
    replies_.give<rt::Result<GattStatus>>(std::move(done), cccd_status);
  }
  void write_with_response(Bytes value, Callback<rt::Result<GattStatus>> done) override {
    writes.push_back(value);
    replies_.give<rt::Result<GattStatus>>(std::move(done), write_status);
  }
  void read_uncached(Callback<rt::Result<ReadReply>> done) override {
    ++reads;
    replies_.give<rt::Result<ReadReply>>(std::move(done), ReadReply{read_status, value});
  }
  rt::Result<RegistrationPtr> on_value_changed(Callback<Bytes> changed) override {
    return value_changed.set(std::move(changed));
  }

  // The device sends a value: Windows raises it only once the descriptor is written.
  void send(Bytes value) const {
    if (cccd) value_changed.raise(std::move(value));
  }

  GattStatus cccd_status;
  GattStatus write_status;
  GattStatus read_status;
  Bytes value;  // what a read gives
  int reads = 0;
  std::optional<Cccd> cccd;
  std::vector<Cccd> cccd_writes;
  std::vector<Bytes> writes;
  Handler<Bytes> value_changed;

 private:
  Replies& replies_;
  Uuid uuid_;
  bool notify_;
  bool indicate_;
};

// The device's GattSession; its status changes are raised by the test.
class FakeSession final : public GattLinkSession {
 public:
  rt::Status maintain_connection() override {
    maintained = true;
    return {};
  }
  rt::Result<RegistrationPtr> on_status_changed(Callback<bool> active) override {
    return status_changed.set(std::move(active));
  }
  void close() override { ++closes; }

  bool maintained = false;
  Handler<bool> status_changed;
  int closes = 0;
};

class FakeService final : public GattService {
 public:
  FakeService(Replies& replies, Uuid uuid, std::vector<std::shared_ptr<FakeCharacteristic>> characteristics,
              std::shared_ptr<FakeSession> session)
      : characteristics(std::move(characteristics)), replies_(replies), uuid_(uuid), session_(std::move(session)) {}

  Uuid uuid() const override { return uuid_; }
  void characteristics_uncached(Callback<rt::Result<CharacteristicsReply>> done) override {
    ++asked;
    CharacteristicsReply reply{status, {}};
    if (status.ok()) reply.characteristics.assign(characteristics.begin(), characteristics.end());
    replies_.give<rt::Result<CharacteristicsReply>>(std::move(done), std::move(reply));
  }
  SessionPtr session() override { return session_; }
  void close() override { ++closes; }

  std::vector<std::shared_ptr<FakeCharacteristic>> characteristics;
  GattStatus status;  // of its characteristics' discovery
  int asked = 0;
  int closes = 0;

 private:
  Replies& replies_;
  Uuid uuid_;
  std::shared_ptr<FakeSession> session_;
};

// One object Windows hands out for an address; each FromBluetoothAddressAsync
// gives a new one, as Windows does.
class FakeDevice final : public LeDevice {
 public:
  FakeDevice(Replies& replies, std::vector<std::shared_ptr<FakeService>> services, GattStatus status,
             std::shared_ptr<FakeSession> session)
      : services(std::move(services)), status(status), session(std::move(session)), replies_(replies) {}

  bool connected() const override { return connected_; }
  rt::Result<RegistrationPtr> on_connection_changed(Callback<bool> changed) override {
    return connection_changed.set(std::move(changed));
  }
  void services_uncached(Callback<rt::Result<ServicesReply>> done) override {
    if (status.ok()) set_connected(true);
    ServicesReply reply{status, {}};
    if (status.ok()) reply.services.assign(services.begin(), services.end());
    replies_.give<rt::Result<ServicesReply>>(std::move(done), std::move(reply));
  }
  void close() override {
    ++closes;
    connected_ = false;
  }

  // The link drops and Windows connects again before the program's handlers
  // run: both status changes read "connected".
  void drop_and_reconnect_at_once() {
    connection_changed.raise(true);
    connection_changed.raise(true);
  }

  void set_connected(bool connected) {
    if (connected == connected_) return;
    connected_ = connected;
    connection_changed.raise(connected);
  }

  std::vector<std::shared_ptr<FakeService>> services;
  GattStatus status;
  std::shared_ptr<FakeSession> session;  // null: Windows gives none
  Handler<bool> connection_changed;
  int closes = 0;

 private:
  Replies& replies_;
  bool connected_ = false;
};

// A device as the test describes it: what every device object Windows hands
// out for its address offers.
struct DeviceLayout {
  struct Chr {
    Uuid uuid;
    bool notify = false;
    bool indicate = false;
    Bytes value = {};  // what a read gives
  };
  struct Svc {
    Uuid uuid;
    std::vector<Chr> characteristics;
    GattStatus status = {};  // of its characteristics' discovery: AccessDenied for HID
  };
  std::vector<Svc> services;
  GattStatus status;  // of the services' discovery, the first exchange
  bool session = true;  // Windows gives the device a GattSession
};

class FakeWindows final : public WindowsBluetooth {
 public:
  void radio_state(Callback<rt::Result<RadioState>> done) override {
    replies.give<rt::Result<RadioState>>(std::move(done), radio_failure ? rt::Result<RadioState>(*radio_failure)
                                                                         : rt::Result<RadioState>(radio));
  }

  rt::Result<WatcherPtr> start_watcher(Callback<Advertisement> heard,
                                       Callback<std::optional<rt::Error>> stopped) override {
    if (watcher_failure) return *watcher_failure;
    ++watchers_started;
    heard_ = std::move(heard);
    stopped_ = std::move(stopped);
    if (on_watch) on_watch();
    return WatcherPtr(std::make_unique<FakeWatcher>(*this));
  }

  void device_from_address(std::uint64_t address, std::optional<AddressType> type,
                           Callback<rt::Result<DevicePtr>> done) override {
    ++lookups;
    lookup_types.push_back(type);
    auto layout = layouts.find(address);
    std::shared_ptr<FakeDevice> device;
    // Without the type, Windows guesses public.
    const auto actual = random_addresses.contains(address) ? AddressType::random : AddressType::public_address;
    const bool known = (!known_only_when_heard || heard_addresses.contains(address)) &&
                       type.value_or(AddressType::public_address) == actual;
    if (layout != layouts.end() && known) device = make_device(address, layout->second);
    replies.give<rt::Result<DevicePtr>>(std::move(done), DevicePtr(device));
  }

  bool watching() const { return static_cast<bool>(heard_); }
  void advertise(const Advertisement& advertisement) {
    heard_addresses.insert(advertisement.address);
    if (heard_) heard_(advertisement);
  }
  // Windows stops the watcher by itself, as when the radio goes off.
  void abort_watcher(std::optional<rt::Error> why) {
    auto stopped = std::exchange(stopped_, nullptr);
    heard_ = nullptr;
    if (stopped) stopped(std::move(why));
  }

  // Every device object handed out for `address`, oldest first.
  const std::vector<std::shared_ptr<FakeDevice>>& devices(std::uint64_t address) { return handed_out[address]; }
  std::shared_ptr<FakeDevice> latest(std::uint64_t address) { return handed_out[address].back(); }
  // The characteristic of the latest device object for `address`.
  std::shared_ptr<FakeCharacteristic> characteristic(std::uint64_t address, const Uuid& uuid) {
    for (const auto& service : latest(address)->services) {
      for (const auto& c : service->characteristics) {
        if (c->uuid() == uuid) return c;
      }
    }
    return nullptr;
  }

  Replies replies;
  RadioState radio = RadioState::on;
  std::optional<rt::Error> radio_failure;
  std::optional<rt::Error> watcher_failure;
  std::map<std::uint64_t, DeviceLayout> layouts;
  int watchers_started = 0;
  int lookups = 0;
  // Windows' cache: an address that is neither paired nor heard lately resolves to null.
  bool known_only_when_heard = false;
  std::set<std::uint64_t> heard_addresses;
  // Devices with a random address: found only when asked with that type.
  std::set<std::uint64_t> random_addresses;
  std::vector<std::optional<AddressType>> lookup_types;  // of every look-up, in order
  std::function<void()> on_watch;  // runs as a watcher starts

 private:
  struct FakeWatcher final : Watcher {
    explicit FakeWatcher(FakeWindows& windows) : windows(windows) {}
    ~FakeWatcher() override { stop(); }
    void stop() override {
      windows.heard_ = nullptr;
      windows.stopped_ = nullptr;
    }
    FakeWindows& windows;
  };

  std::shared_ptr<FakeDevice> make_device(std::uint64_t address, const DeviceLayout& layout) {
    auto session = layout.session ? std::make_shared<FakeSession>() : nullptr;
    std::vector<std::shared_ptr<FakeService>> services;
    for (const auto& svc : layout.services) {
      std::vector<std::shared_ptr<FakeCharacteristic>> characteristics;
      for (const auto& chr : svc.characteristics) {
        auto characteristic = std::make_shared<FakeCharacteristic>(replies, chr.uuid, chr.notify, chr.indicate);
        characteristic->value = chr.value;
        characteristics.push_back(std::move(characteristic));
      }
      services.push_back(std::make_shared<FakeService>(replies, svc.uuid, std::move(characteristics), session));
      services.back()->status = svc.status;
    }
    auto device = std::make_shared<FakeDevice>(replies, std::move(services), layout.status, session);
    handed_out[address].push_back(device);
    return device;
  }

  Callback<Advertisement> heard_;
  Callback<std::optional<rt::Error>> stopped_;

 public:
  // The running watcher's Stopped handler, to raise after its watcher is gone.
  Callback<std::optional<rt::Error>> stopped_handler() const { return stopped_; }
  std::map<std::uint64_t, std::vector<std::shared_ptr<FakeDevice>>> handed_out;
};

}  // namespace central::winrt::fake
