// The Windows central's logic against a fake of Windows' Bluetooth API.

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "central/winrt/fake_windows.hpp"
#include "central/winrt/outcome_text.hpp"
#include "central/winrt/winrt_central.hpp"
#include "support/async.hpp"

namespace central::winrt {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using fake::Delivery;
using fake::DeviceLayout;
using fake::FakeWindows;

constexpr std::uint64_t trainer = 0xC4DE11223344;
constexpr std::uint64_t strap = 0xEC112700002A;
constexpr std::uint64_t stranger = 0xF00000000001;  // advertises, but Windows cannot find it

const Uuid control_point = uuids::fitness_machine_control_point;
const Uuid bike_data = uuids::indoor_bike_data;
const Uuid heart_rate = uuids::heart_rate_measurement;
const Uuid device_name = Uuid::from_short(0x2A00);
const Uuid power_range = uuids::supported_power_range;

// Short, so that a reply that never comes fails a test quickly; generous
// enough for a loaded machine, since a reply that does come comes at once.
const WinrtTiming quick{.call = 2000ms, .connect = 2000ms, .write = 2000ms, .forget_after = 60'000ms};
const WinrtTiming impatient{.call = 50ms, .connect = 50ms, .write = 50ms, .forget_after = 60'000ms};

// Built outside the coroutines: g++ 12 cannot keep the array of a braced list
// alive across a co_await in the same expression.
const Bytes set_200_watts{5, 200, 0};
const Bytes up_to_2000_watts{0, 0, 208, 7, 1, 0};  // a Supported Power Range: 0..2000 W in steps of 1 W
const std::vector<Uuid> trainer_subscriptions{bike_data, control_point};
const std::vector<Uuid> bike_data_only{bike_data};

std::string text_of(const rt::Status& status) { return status ? "ok" : status.error().chain(); }

// A read's value as decimal bytes ("0 0 208 7 1 0"), or its error.
std::string text_of(const rt::Result<Bytes>& read) {
  if (!read) return read.error().chain();
  std::string text;
  for (auto byte : *read) text += (text.empty() ? "" : " ") + std::to_string(byte);
  return text;
}

// An FTMS trainer and a heart-rate strap, both advertising.
std::shared_ptr<FakeWindows> windows_with_devices() {
  auto windows = std::make_shared<FakeWindows>();
  const auto notifying = [](Uuid uuid) { return DeviceLayout::Chr{uuid, true, false}; };
  const auto indicating = [](Uuid uuid) { return DeviceLayout::Chr{uuid, false, true}; };
  const auto readable = [](Uuid uuid, Bytes value) { return DeviceLayout::Chr{uuid, false, false, std::move(value)}; };
  windows->layouts[trainer] = DeviceLayout{{
      {uuids::fitness_machine_service,
       {notifying(bike_data), indicating(control_point), {device_name}, readable(power_range, up_to_2000_watts)}},
  }, {}};
  windows->layouts[strap] = DeviceLayout{{{uuids::heart_rate_service, {notifying(heart_rate)}}}, {}};
  return windows;
}

void advertise_all(FakeWindows& windows) {
  windows.advertise({trainer, "KICKR CORE 1234", -60, {uuids::fitness_machine_service}});
  windows.advertise({strap, "HRM-Pro", -70, {uuids::heart_rate_service}});
  windows.advertise({stranger, std::nullopt, -80, {}});
}

rt::Task<AdapterPtr> adapter_of(Central& central) {
  auto adapters = co_await central.adapters();
  if (!adapters || adapters->empty()) throw std::runtime_error("no adapter");
  co_return adapters->front();
}

// Scans, lets the test advertise, and gives the handle on `address`.
rt::Task<PeripheralPtr> scanned(Adapter& adapter, FakeWindows& windows, std::uint64_t address) {
  EXPECT_TRUE(co_await adapter.start_scan({}));
  advertise_all(windows);
  co_await test::loop_turn();  // the advertisements are posted to the loop
  const auto wanted = address_text(address);
  auto listed = co_await adapter.peripherals();
  for (const auto& p : *listed) {
    auto props = co_await p->properties();
    if (*props && (*props)->address == wanted) co_return p;
  }
  throw std::runtime_error("never heard " + wanted);
}

// Scanned for and heard through the central's adapter.
rt::Task<PeripheralPtr> heard(Central& central, FakeWindows& windows, std::uint64_t address) {
  auto adapter = co_await adapter_of(central);
  co_return co_await scanned(*adapter, windows, address);
}

// Heard, connected and its services discovered.
rt::Task<PeripheralPtr> discovered(Central& central, FakeWindows& windows, std::uint64_t address) {
  auto p = co_await heard(central, windows, address);
  auto connected = co_await p->connect();
  EXPECT_TRUE(connected) << text_of(connected);
  EXPECT_TRUE(co_await p->discover_services());
  co_return p;
}

rt::Task<NotificationStream> open_session(Peripheral& p, std::vector<Uuid> subscriptions) {
  auto connected = co_await p.connect();
  EXPECT_TRUE(connected) << text_of(connected);
  EXPECT_TRUE(co_await p.discover_services());
  for (const auto& uuid : subscriptions) {
    auto subscribed = co_await p.subscribe(uuid);
    EXPECT_TRUE(subscribed) << text_of(subscribed);
  }
  auto stream = co_await p.notifications();
  if (!stream) throw std::runtime_error(stream.error().chain());
  co_return std::move(*stream);
}

rt::Task<std::optional<Notification>> next(NotificationStream& stream) {
  using namespace rt::asio::experimental::awaitable_operators;
  auto first = co_await (stream.receive() || test::sleep_for(5s));
  if (first.index() != 0) co_return std::nullopt;
  co_return std::get<0>(std::move(first));
}

// The next value, empty when the stream ended.
rt::Task<Bytes> next_value(NotificationStream& stream) {
  auto n = co_await next(stream);
  co_return n ? n->value : Bytes{};
}

TEST(WinrtCentral, ListsTheDefaultAdapterOnlyWhileItsRadioIsOn) {
  struct Case {
    RadioState radio;
    std::optional<rt::Error> failure;
    std::string expected;
  };
  const std::vector<Case> cases{
      {RadioState::on, std::nullopt, "1 adapter"},
      {RadioState::absent, std::nullopt, "0 adapters"},
      {RadioState::off, std::nullopt, "Bluetooth adapter is powered off"},
      {RadioState::no_low_energy, std::nullopt, "Bluetooth adapter does not support Bluetooth LE"},
      {RadioState::on, rt::Error("Windows Bluetooth is not available (class not registered)"),
       "Windows Bluetooth is not available (class not registered)"},
  };
  for (const auto& c : cases) {
    auto windows = std::make_shared<FakeWindows>();
    windows->radio = c.radio;
    windows->radio_failure = c.failure;
    windows->replies.delivery = Delivery::other_thread;
    const auto text = test::run([&](rt::Executor ex) -> rt::Task<std::string> {
      WinrtCentral central(ex, windows, quick);
      auto adapters = co_await central.adapters();
      if (!adapters) co_return adapters.error().chain();
      co_return std::to_string(adapters->size()) + (adapters->size() == 1 ? " adapter" : " adapters");
    });
    EXPECT_EQ(text, c.expected);
  }
}

TEST(WinrtCentral, ARadioThatNeverAnswersIsAnErrorNotAHang) {
  auto windows = std::make_shared<FakeWindows>();
  windows->replies.delivery = Delivery::held;
  const auto text = test::run([&](rt::Executor ex) -> rt::Task<std::string> {
    WinrtCentral central(ex, windows, impatient);
    auto adapters = co_await central.adapters();
    co_return adapters ? "listed" : adapters.error().chain();
  });
  EXPECT_EQ(text, "Windows Bluetooth did not answer within 50 ms");
}

TEST(WinrtScan, OffersWhatTheWatcherHeardMergedPerDeviceInTheOrderFirstHeard) {
  auto windows = windows_with_devices();
  const auto listed = test::run([&](rt::Executor ex) -> rt::Task<std::vector<PeripheralProperties>> {
    WinrtCentral central(ex, windows, quick);
    auto adapter = co_await adapter_of(central);
    EXPECT_TRUE(co_await adapter->start_scan({}));
    // The advertisement and the scan response come separately, each with part of the data.
    std::thread([&] {
      windows->advertise({strap, std::nullopt, -75, {uuids::heart_rate_service}});
      windows->advertise({trainer, std::nullopt, -62, {uuids::fitness_machine_service}});
      windows->advertise({trainer, "KICKR CORE 1234", -58, {uuids::cycling_power_service}});
      windows->advertise({strap, "HRM-Pro", -71, {}});
    }).join();
    co_await test::loop_turn();  // the advertisements are posted to the loop
    std::vector<PeripheralProperties> found;
    auto listed = co_await adapter->peripherals();
    for (const auto& p : *listed) found.push_back(**co_await p->properties());
    EXPECT_TRUE(co_await adapter->stop_scan());
    EXPECT_FALSE(windows->watching());
    co_return found;
  });
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].address, "EC:11:27:00:00:2A");
  EXPECT_EQ(listed[0].local_name, "HRM-Pro");
  EXPECT_EQ(listed[0].rssi, -71);
  EXPECT_EQ(listed[1].address, "C4:DE:11:22:33:44");
  EXPECT_EQ(listed[1].local_name, "KICKR CORE 1234");
  EXPECT_EQ(listed[1].rssi, -58);
  EXPECT_THAT(listed[1].services, ElementsAre(uuids::fitness_machine_service, uuids::cycling_power_service));
}

TEST(WinrtScan, AWatcherWindowsStoppedIsStartedAfreshByTheNextScan) {
  auto windows = windows_with_devices();
  windows->watcher_failure = rt::Error("device not ready");
  test::run([&](rt::Executor ex) -> rt::Task<void> {
    WinrtCentral central(ex, windows, quick);
    auto adapter = co_await adapter_of(central);
    EXPECT_EQ(text_of(co_await adapter->start_scan({})), "device not ready");
    windows->watcher_failure.reset();
    EXPECT_TRUE(co_await adapter->start_scan({}));
    windows->abort_watcher(rt::Error("radio not available"));
    co_await test::loop_turn();  // the stop is posted to the loop
    EXPECT_TRUE(co_await adapter->start_scan({}));
    EXPECT_TRUE(windows->watching());
    EXPECT_EQ(windows->watchers_started, 2);
  });
}

TEST(WinrtScan, AScanWindowsEndedWithAnErrorFailsTheNextListingOnceAndAStaleStopIsIgnored) {
  auto windows = windows_with_devices();
  test::run([&](rt::Executor ex) -> rt::Task<void> {
    WinrtCentral central(ex, windows, quick);
    auto adapter = co_await adapter_of(central);
    EXPECT_TRUE(co_await adapter->start_scan({}));
    auto earlier = windows->stopped_handler();
    EXPECT_TRUE(co_await adapter->stop_scan());
    EXPECT_TRUE(co_await adapter->start_scan({}));
    // The first watcher's Stopped, raised while it was being removed.
    std::thread([&] { earlier(rt::Error("radio not available")); }).join();
    co_await test::loop_turn();
    EXPECT_TRUE(co_await adapter->peripherals());
    EXPECT_TRUE(co_await adapter->start_scan({}));
    EXPECT_EQ(windows->watchers_started, 2);  // the running watcher was kept

    windows->abort_watcher(rt::Error("radio not available"));
    co_await test::loop_turn();
    EXPECT_TRUE(co_await adapter->stop_scan());
    auto listed = co_await adapter->peripherals();
    EXPECT_EQ(listed ? "listed" : listed.error().chain(), "radio not available");
    EXPECT_TRUE(co_await adapter->peripherals());  // told once

    EXPECT_TRUE(co_await adapter->start_scan({}));
    windows->abort_watcher(std::nullopt);  // stopped without an error
    co_await test::loop_turn();
    EXPECT_TRUE(co_await adapter->peripherals());
  });
}

TEST(WinrtPeripheral, ConnectsSubscribesAsEachCharacteristicOffersWritesAndReceives) {
  auto windows = windows_with_devices();
  windows->replies.delivery = Delivery::other_thread;
  test::run([&](rt::Executor ex) -> rt::Task<void> {
    WinrtCentral central(ex, windows, quick);
    auto p = co_await heard(central, *windows, trainer);
    auto stream = co_await open_session(*p, trainer_subscriptions);

    std::vector<Uuid> offered;
    for (const auto& c : p->characteristics()) offered.push_back(c.uuid);
    EXPECT_THAT(offered, ElementsAre(bike_data, control_point, device_name, power_range));
    EXPECT_EQ(windows->characteristic(trainer, bike_data)->cccd, Cccd::notify);
    EXPECT_EQ(windows->characteristic(trainer, control_point)->cccd, Cccd::indicate);
    EXPECT_TRUE(*co_await p->is_connected());

    EXPECT_TRUE(co_await p->write_with_response(control_point, set_200_watts));
    EXPECT_THAT(windows->characteristic(trainer, control_point)->writes, ElementsAre(set_200_watts));

    const Bytes answer{0x80, 0x05, 0x01};
    std::thread([&] {
      windows->characteristic(trainer, control_point)->send(answer);
      for (std::uint8_t i = 0; i < 50; ++i) windows->characteristic(trainer, bike_data)->send({i});
    }).join();
    auto first = co_await next(stream);
    EXPECT_EQ(first->characteristic, control_point);
    EXPECT_EQ(first->value, answer);
    for (std::uint8_t i = 0; i < 50; ++i) {
      const auto value = co_await next_value(stream);
      EXPECT_EQ(value, Bytes(1, i));
    }
    EXPECT_EQ(text_of(co_await p->subscribe(device_name)),
              "characteristic 00002a00-0000-1000-8000-00805f9b34fb neither notifies nor indicates");
  });
}

TEST(WinrtPeripheral, ConnectFailuresAreWordedAndLeaveNothingOpen) {
  struct Case {
    std::uint64_t address;
    GattStatus status;
    std::string expected;
  };
  const std::vector<Case> cases{
      {stranger, {}, "device 'F0:00:00:00:00:01' not found"},
      {trainer, {GattStatus::Code::unreachable}, "device unreachable"},
      {trainer, {GattStatus::Code::access_denied}, "access denied"},
      {trainer, {GattStatus::Code::protocol_error, 0x05}, "protocol error: insufficient authentication (ATT 0x05)"},
  };
  for (const auto& c : cases) {
    auto windows = windows_with_devices();
    windows->layouts[trainer].status = c.status;
    test::run([&](rt::Executor ex) -> rt::Task<void> {
      WinrtCentral central(ex, windows, quick);
      auto p = co_await heard(central, *windows, c.address);
      EXPECT_EQ(text_of(co_await p->connect()), c.expected);
      EXPECT_FALSE(*co_await p->is_connected());
      auto stream = co_await p->notifications();
      EXPECT_EQ(stream ? "ok" : stream.error().chain(), "not connected");
    });
    for (const auto& device : windows->devices(c.address)) {
      EXPECT_EQ(device->closes, 1) << c.expected;
      EXPECT_FALSE(device->connection_changed.set()) << c.expected;
    }
  }
}

TEST(WinrtPeripheral, OnlyTheServicesTheBridgeUsesAreAskedAndRefusedOnesArePassedOver) {
  const Uuid gap = Uuid::from_short(0x1800);
  const Uuid hid = Uuid::from_short(0x1812);
  const Uuid power_measurement = uuids::cycling_power_measurement;
  const GattStatus denied{GattStatus::Code::access_denied};
  const GattStatus unreachable{GattStatus::Code::unreachable};
  const GattStatus refused_att{GattStatus::Code::protocol_error, 0x05};
  struct Case {
    GattStatus power_service;  // of the Cycling Power service beside FTMS
    GattStatus ftms;
    std::string expected;
  };
  const std::vector<Case> cases{
      {{}, {}, "bike data, control point, power"},
      {denied, {}, "bike data, control point"},
      {unreachable, {}, "bike data, control point"},
      {denied, denied, "access denied"},
      {refused_att, {}, "protocol error: insufficient authentication (ATT 0x05)"},
  };
  for (const auto& c : cases) {
    auto windows = windows_with_devices();
    auto& services = windows->layouts[trainer].services;
    services.front().status = c.ftms;
    services.insert(services.begin(), {{gap, {{device_name}}}, {hid, {{Uuid::from_short(0x2A4D), true}}, denied}});
    services.push_back({uuids::cycling_power_service, {{power_measurement, true}}, c.power_service});
    windows->replies.delivery = Delivery::other_thread;
    const auto text = test::run([&](rt::Executor ex) -> rt::Task<std::string> {
      WinrtCentral central(ex, windows, quick);
      auto p = co_await heard(central, *windows, trainer);
      auto connected = co_await p->connect();
      if (connected) connected = co_await p->discover_services();
      if (!connected) co_return connected.error().chain();
      std::string found;
      for (const auto& chr : p->characteristics()) {
        const auto name = chr.uuid == bike_data           ? "bike data"
                          : chr.uuid == control_point     ? "control point"
                          : chr.uuid == power_measurement ? "power"
                                                          : chr.uuid.to_string();
        if (chr.uuid != device_name && chr.uuid != power_range) found += (found.empty() ? "" : ", ") + std::string(name);
      }
      co_return found;
    });
    EXPECT_EQ(text, c.expected);
    const auto& asked = windows->latest(trainer)->services;
    EXPECT_EQ(asked[0]->asked, 0) << "GAP";
    EXPECT_EQ(asked[1]->asked, 0) << "HID";
  }
}

TEST(WinrtPeripheral, ALossWindowsReconnectedBeforeTheHandlersRanIsALoss) {
  auto windows = windows_with_devices();
  test::run([&](rt::Executor ex) -> rt::Task<void> {
    WinrtCentral central(ex, windows, quick);
    auto p = co_await heard(central, *windows, trainer);
    auto stream = co_await open_session(*p, trainer_subscriptions);
    auto device = windows->latest(trainer);

    std::thread([&] { device->drop_and_reconnect_at_once(); }).join();
    EXPECT_FALSE(co_await next(stream));
    EXPECT_FALSE(*co_await p->is_connected());
    EXPECT_EQ(device->closes, 1);
  });
}

TEST(WinrtPeripheral, WindowsMaintainsTheConnectionWhileTheLinkIsOpenAndAClosedSessionIsALoss) {
  auto windows = windows_with_devices();
  test::run([&](rt::Executor ex) -> rt::Task<void> {
    WinrtCentral central(ex, windows, quick);
    auto p = co_await heard(central, *windows, trainer);
    auto stream = co_await open_session(*p, trainer_subscriptions);
    auto session = windows->latest(trainer)->session;
    EXPECT_TRUE(session->maintained);

    std::thread([&] { session->status_changed.raise(true); }).join();  // active, as it was
    windows->characteristic(trainer, bike_data)->send(Bytes(1, 3));
    EXPECT_EQ(co_await next_value(stream), Bytes(1, 3));

    std::thread([&] { session->status_changed.raise(false); }).join();
    EXPECT_FALSE(co_await next(stream));
    EXPECT_FALSE(*co_await p->is_connected());
    EXPECT_EQ(session->closes, 1);
    EXPECT_FALSE(session->status_changed.set());
  });
}

TEST(WinrtPeripheral, ADeviceWithoutASessionConnectsAndIsWatchedByItsStatusEvents) {
  auto windows = windows_with_devices();
  windows->layouts[trainer].session = false;
  test::run([&](rt::Executor ex) -> rt::Task<void> {
    WinrtCentral central(ex, windows, quick);
    auto p = co_await heard(central, *windows, trainer);
    auto stream = co_await open_session(*p, trainer_subscriptions);
    std::thread([&] { windows->latest(trainer)->set_connected(false); }).join();
    EXPECT_FALSE(co_await next(stream));
    EXPECT_FALSE(*co_await p->is_connected());
  });
}

TEST(WinrtPeripheral, ADeviceWindowsNoLongerKnowsIsListenedForAfreshAndAskedForOnceMore) {
  for (const bool advertises : {true, false}) {
    auto windows = windows_with_devices();
    windows->known_only_when_heard = true;
    const auto text = test::run([&](rt::Executor ex) -> rt::Task<std::string> {
      WinrtCentral central(ex, windows, quick);
      auto adapter = co_await adapter_of(central);
      auto p = co_await scanned(*adapter, *windows, trainer);
      EXPECT_TRUE(co_await adapter->stop_scan());
      windows->heard_addresses.clear();  // Windows forgot it meanwhile
      if (advertises) {
        windows->on_watch = [&] { windows->advertise({trainer, "KICKR CORE 1234", -60, {}}); };
      }
      auto connected = co_await p->connect();
      EXPECT_FALSE(windows->watching());  // the listen ended with no scan wanting it
      co_return connected ? "connected" : connected.error().chain();
    });
    EXPECT_EQ(text, advertises ? "connected" : "device 'C4:DE:11:22:33:44' not found");
    EXPECT_EQ(windows->lookups, advertises ? 2 : 1);
  }
}

// Windows finds a random-address device only when asked with its type, which
// the advertisement carries (since Windows 10 2004); a second question after
// a fresh listen asks with the type heard then.
TEST(WinrtPeripheral, ADeviceIsLookedUpWithTheAddressTypeItAdvertised) {
  using Types = std::vector<std::optional<AddressType>>;
  struct Case {
    bool random;
    std::optional<AddressType> first, again;  // the type of the scan's advertisement, of the fresh listen's
    std::string outcome;
    Types asked;
  };
  const auto random = AddressType::random;
  const auto public_address = AddressType::public_address;
  const Case cases[] = {
      {true, random, random, "connected", {random}},
      {false, public_address, public_address, "connected", {public_address}},
      {false, std::nullopt, std::nullopt, "connected", {std::nullopt}},  // a Windows that does not say
      {true, std::nullopt, random, "connected", {std::nullopt, random}},
      {true, std::nullopt, std::nullopt, "device 'C4:DE:11:22:33:44' not found", {std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    auto windows = windows_with_devices();
    if (c.random) windows->random_addresses.insert(trainer);
    const auto text = test::run([&](rt::Executor ex) -> rt::Task<std::string> {
      WinrtCentral central(ex, windows, quick);
      auto adapter = co_await adapter_of(central);
      EXPECT_TRUE(co_await adapter->start_scan({}));
      windows->advertise({trainer, "KICKR CORE 1234", -60, {uuids::fitness_machine_service}, c.first});
      co_await test::loop_turn();
      auto listed = co_await adapter->peripherals();
      EXPECT_TRUE(listed && listed->size() == 1);
      EXPECT_TRUE(co_await adapter->stop_scan());
      windows->on_watch = [&] { windows->advertise({trainer, std::nullopt, -60, {}, c.again}); };
      auto connected = co_await listed->front()->connect();
      co_return connected ? "connected" : connected.error().chain();
    });
    EXPECT_EQ(text, c.outcome) << c.random;
    EXPECT_EQ(windows->lookup_types, c.asked) << c.random;
  }
}

TEST(WinrtPeripheral, GattOutcomesOfSubscriptionsAndWritesAreWorded) {
  auto windows = windows_with_devices();
  test::run([&](rt::Executor ex) -> rt::Task<void> {
    WinrtCentral central(ex, windows, quick);
    auto p = co_await discovered(central, *windows, trainer);
    auto point = windows->characteristic(trainer, control_point);

    point->cccd_status = {GattStatus::Code::protocol_error, 0xFD};
    EXPECT_EQ(text_of(co_await p->subscribe(control_point)),
              "protocol error: client characteristic configuration descriptor improperly configured (ATT 0xFD)");
    EXPECT_FALSE(point->value_changed.set());  // the failed subscription leaves no handler
    point->cccd_status = {};
    EXPECT_TRUE(co_await p->subscribe(control_point));

    point->write_status = {GattStatus::Code::protocol_error, 0x80};
    EXPECT_EQ(text_of(co_await p->write_with_response(control_point, set_200_watts)),
              "protocol error: application error (ATT 0x80)");
    point->write_status = {GattStatus::Code::unreachable};
    EXPECT_EQ(text_of(co_await p->write_with_response(control_point, set_200_watts)), "device unreachable");
    EXPECT_EQ(text_of(co_await p->write_with_response(heart_rate, set_200_watts)),
              "characteristic 00002a37-0000-1000-8000-00805f9b34fb not found");
  });
}

TEST(WinrtPeripheral, ReadsGiveTheDevicesValueOrTheOutcomeInWords) {
  struct Case {
    Uuid characteristic;
    GattStatus status;
    std::string expected;
  };
  const std::vector<Case> cases{
      {power_range, {}, "0 0 208 7 1 0"},
      {power_range, {GattStatus::Code::protocol_error, 0x02}, "protocol error: read not permitted (ATT 0x02)"},
      {power_range, {GattStatus::Code::unreachable}, "device unreachable"},
      {power_range, {GattStatus::Code::access_denied}, "access denied"},
      {heart_rate, {}, "characteristic 00002a37-0000-1000-8000-00805f9b34fb not found"},
  };
  for (const auto& c : cases) {
    auto windows = windows_with_devices();
    windows->replies.delivery = Delivery::other_thread;
    const auto text = test::run([&](rt::Executor ex) -> rt::Task<std::string> {
      WinrtCentral central(ex, windows, quick);
      auto p = co_await discovered(central, *windows, trainer);
      windows->characteristic(trainer, power_range)->read_status = c.status;
      co_return text_of(co_await p->read(c.characteristic));
    });
    EXPECT_EQ(text, c.expected);
  }
}

TEST(WinrtPeripheral, CallsWindowsNeverAnswersTimeOutAndWhatTheyHandOverLateIsClosed) {
  auto windows = windows_with_devices();
  test::run([&](rt::Executor ex) -> rt::Task<void> {
    WinrtCentral central(ex, windows, impatient);
    auto p = co_await heard(central, *windows, trainer);
    windows->replies.delivery = Delivery::held;
    EXPECT_EQ(text_of(co_await p->connect()), "no answer from the device within 50 ms");
    windows->replies.release();
    co_await test::loop_turn();  // the late reply is posted to the loop
    EXPECT_EQ(windows->latest(trainer)->closes, 1);

    windows->replies.delivery = Delivery::at_once;
    EXPECT_TRUE(co_await p->connect());
    EXPECT_TRUE(co_await p->discover_services());
    windows->replies.delivery = Delivery::held;
    EXPECT_EQ(text_of(co_await p->write_with_response(control_point, set_200_watts)), "write timed out");
    EXPECT_EQ(text_of(co_await p->read(power_range)), "read timed out");
    windows->replies.release();
    windows->replies.delivery = Delivery::at_once;
    EXPECT_TRUE(co_await p->write_with_response(control_point, set_200_watts));
    EXPECT_EQ(text_of(co_await p->read(power_range)), "0 0 208 7 1 0");
  });
}

TEST(WinrtPeripheral, ALostLinkEndsTheStreamsClosesEverythingAndConnectsAfresh) {
  auto windows = windows_with_devices();
  test::run([&](rt::Executor ex) -> rt::Task<void> {
    WinrtCentral central(ex, windows, quick);
    auto p = co_await heard(central, *windows, trainer);
    auto stream = co_await open_session(*p, trainer_subscriptions);
    auto lost = windows->latest(trainer);

    // Windows reconnects at once by itself; the subscriptions did not survive.
    std::thread([&] {
      lost->set_connected(false);
      lost->set_connected(true);
    }).join();
    EXPECT_FALSE(co_await next(stream));
    EXPECT_TRUE(stream.closed());
    EXPECT_FALSE(*co_await p->is_connected());
    EXPECT_EQ(lost->closes, 1);
    for (const auto& service : lost->services) EXPECT_EQ(service->closes, 1);
    EXPECT_FALSE(lost->connection_changed.set());
    EXPECT_FALSE(windows->characteristic(trainer, bike_data)->value_changed.set());
    EXPECT_EQ(text_of(co_await p->write_with_response(control_point, set_200_watts)), "not connected");
    EXPECT_EQ(text_of(co_await p->read(power_range)), "not connected");

    auto again = co_await open_session(*p, bike_data_only);
    EXPECT_EQ(windows->devices(trainer).size(), 2u);
    windows->characteristic(trainer, bike_data)->send(Bytes(1, 7));
    const auto value = co_await next_value(again);
    EXPECT_EQ(value, Bytes(1, 7));
  });
}

TEST(WinrtPeripheral, ASharedDeviceKeepsOneLinkUntilTheLastHolderLetsGo) {
  auto windows = windows_with_devices();
  test::run([&](rt::Executor ex) -> rt::Task<void> {
    WinrtCentral central(ex, windows, quick);
    auto as_trainer = co_await heard(central, *windows, trainer);
    auto as_power = co_await heard(central, *windows, trainer);
    auto trainer_stream = co_await open_session(*as_trainer, trainer_subscriptions);
    auto power_stream = co_await open_session(*as_power, bike_data_only);
    EXPECT_EQ(windows->devices(trainer).size(), 1u);
    EXPECT_EQ(windows->characteristic(trainer, bike_data)->cccd_writes.size(), 1u);

    EXPECT_TRUE(co_await as_trainer->disconnect());
    EXPECT_FALSE(co_await next(trainer_stream));
    EXPECT_EQ(windows->latest(trainer)->closes, 0);
    windows->characteristic(trainer, bike_data)->send(Bytes(1, 1));
    const auto value = co_await next_value(power_stream);
    EXPECT_EQ(value, Bytes(1, 1));

    as_power.reset();  // dropping the last handle lets go as well
    EXPECT_EQ(windows->latest(trainer)->closes, 1);
    EXPECT_TRUE(power_stream.closed());
  });
}

}  // namespace
}  // namespace central::winrt
