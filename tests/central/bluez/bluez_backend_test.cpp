// The BlueZ central against the mock BlueZ on a private bus.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "central/bluez/bluez_central.hpp"
#include "central/bluez/mock_bus_process.hpp"
#include "runtime/task.hpp"
#include "support/log_capture.hpp"
#include "support/async.hpp"
#include "support/eventually.hpp"

namespace central::bluez {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using Bytes = std::vector<std::uint8_t>;
using Texts = std::vector<std::string>;
using Uuids = std::vector<Uuid>;

const std::string ftms_trainer = "C4:DE:11:22:33:44";
const std::string wahoo_trainer = "E8:FE:55:66:77:88";
const std::string hr_strap = "EC:11:27:00:00:2A";
const std::string nameless = "F0:00:00:00:00:01";

// Generous, so that a loaded machine only slows the tests that fail anyway.
const BluezTiming quick{.call = 5000ms, .connect = 5000ms, .services_resolved = 5000ms};

rt::Task<AdapterPtr> first_adapter(Central& central) {
  auto adapters = co_await central.adapters();
  if (!adapters || adapters->empty()) co_return nullptr;
  co_return adapters->front();
}

rt::Task<std::vector<std::string>> addresses(Adapter& adapter) {
  std::vector<std::string> list;
  auto peripherals = co_await adapter.peripherals();
  if (!peripherals) co_return list;
  for (const auto& p : *peripherals) {
    auto props = co_await p->properties();
    if (props && *props) list.push_back((*props)->address);
  }
  co_return list;
}

rt::Task<PeripheralPtr> peripheral(Adapter& adapter, const std::string& address) {
  auto peripherals = co_await adapter.peripherals();
  if (!peripherals) co_return nullptr;
  for (const auto& p : *peripherals) {
    auto props = co_await p->properties();
    if (props && *props && (*props)->address == address) co_return p;
  }
  co_return nullptr;
}

// Each look at the mock BlueZ is a D-Bus round trip: look less often.
constexpr auto bus_limit = 5000ms;
constexpr auto bus_period = 10ms;

// The next notification, or nothing when the stream ends or stays quiet.
rt::Task<std::optional<Notification>> next(NotificationStream& stream, std::chrono::milliseconds limit = 3000ms) {
  const bool ready = co_await test::eventually([&] { return stream.ready(); }, limit, 5ms);
  if (!ready) co_return std::nullopt;
  co_return co_await stream.receive();
}

// True once the stream has closed; false if a notification came instead or it stayed open.
rt::Task<bool> ended(NotificationStream& stream) {
  const auto notification = co_await next(stream);
  co_return !notification && stream.closed();
}

// Connected, services discovered and `subscriptions` subscribed, with a stream open.
struct Session {
  PeripheralPtr peripheral;
  std::optional<NotificationStream> stream;
};

rt::Task<Session> open_session(Adapter& adapter, const std::string& address, std::vector<Uuid> subscriptions) {
  Session session;
  session.peripheral = co_await peripheral(adapter, address);
  EXPECT_TRUE(session.peripheral) << address;
  if (!session.peripheral) co_return session;
  auto& p = *session.peripheral;
  auto connected = co_await p.connect();
  EXPECT_TRUE(connected) << connected.error().chain();
  auto discovered = co_await p.discover_services();
  EXPECT_TRUE(discovered);
  for (const auto& uuid : subscriptions) {
    auto subscribed = co_await p.subscribe(uuid);
    EXPECT_TRUE(subscribed) << subscribed.error().chain();
  }
  auto stream = co_await p.notifications();
  EXPECT_TRUE(stream);
  if (stream) session.stream.emplace(std::move(stream.value()));
  co_return session;
}

std::string text_of(const rt::Status& status) { return status ? "ok" : status.error().chain(); }

TEST(BluezWithoutBus, ListsNoAdapterAndLogsTheReasonOnce) {
  const char* before = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  const std::optional<std::string> previous = before ? std::optional<std::string>(before) : std::nullopt;
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket", 1);
  test::LogCapture logs;
  rt::log::set_filter("debug");
  const auto counts = test::run([](rt::Executor ex) -> rt::Task<std::vector<std::size_t>> {
    BluezCentral central(ex, quick);
    std::vector<std::size_t> counts;
    for (int i = 0; i < 2; ++i) counts.push_back((co_await central.adapters())->size());
    co_return counts;
  });
  rt::log::set_filter("info");
  if (previous) {
    setenv("DBUS_SYSTEM_BUS_ADDRESS", previous->c_str(), 1);
  } else {
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
  EXPECT_THAT(counts, ElementsAre(0u, 0u));
  EXPECT_EQ(logs.count(rt::log::Level::debug, "bluetooth unavailable: org.freedesktop.DBus.Error."), 1u);
}

TEST(BluezWithoutBluez, ListsNoAdapterAndLogsTheReasonOnce) {
  test::MockBusProcess bus({"--no-bluez"});
  test::LogCapture logs;
  rt::log::set_filter("debug");
  const auto counts = test::run([](rt::Executor ex) -> rt::Task<std::vector<std::size_t>> {
    BluezCentral central(ex, quick);
    std::vector<std::size_t> counts;
    for (int i = 0; i < 2; ++i) counts.push_back((co_await central.adapters())->size());
    co_return counts;
  });
  rt::log::set_filter("info");
  EXPECT_THAT(counts, ElementsAre(0u, 0u));
  EXPECT_EQ(logs.count(rt::log::Level::debug, "bluetooth unavailable: org.freedesktop.DBus.Error.ServiceUnknown: "),
            1u);
}

TEST(BluezScan, FindsTheDevicesThatAppearWhileDiscoveringWithTheirProperties) {
  test::MockBusProcess bus;
  test::MockControl control;
  struct Seen {
    std::vector<std::string> before, after;
    std::vector<std::optional<PeripheralProperties>> properties;
    std::string started, stopped;
  };
  const auto seen = test::run([](rt::Executor ex) -> rt::Task<Seen> {
    BluezCentral central(ex, quick);
    Seen seen;
    auto adapter = co_await first_adapter(central);
    EXPECT_TRUE(adapter);
    if (!adapter) co_return seen;
    seen.before = co_await addresses(*adapter);
    seen.started = text_of(co_await adapter->start_scan(Uuids{}));
    (void)co_await test::eventually(
        [&]() -> rt::Task<bool> { co_return (co_await addresses(*adapter)).size() == 4; },
        bus_limit, bus_period);
    seen.stopped = text_of(co_await adapter->stop_scan());
    seen.after = co_await addresses(*adapter);
    auto listed = (co_await adapter->peripherals()).value();
    for (const auto& p : listed) seen.properties.push_back((co_await p->properties()).value());
    co_return seen;
  });
  EXPECT_TRUE(seen.before.empty());
  EXPECT_THAT(seen.after, ElementsAre(ftms_trainer, wahoo_trainer, hr_strap, nameless));
  EXPECT_EQ(seen.started, "ok");
  EXPECT_EQ(seen.stopped, "ok");
  EXPECT_EQ(control.calls("adapter"), (Texts{"SetDiscoveryFilter", "StartDiscovery", "StopDiscovery"}));
  auto filter = control.discovery_filter();
  EXPECT_EQ(filter["Transport"].get<std::string>(), "le");
  EXPECT_TRUE(filter["UUIDs"].get<std::vector<std::string>>().empty());

  ASSERT_EQ(seen.properties.size(), 4u);
  const auto& trainer = *seen.properties[0];
  EXPECT_EQ(trainer.local_name, "SW FTMS 1234");
  EXPECT_EQ(trainer.rssi, -48);
  EXPECT_THAT(trainer.services, ElementsAre(uuids::fitness_machine_service));
  const auto& strap = *seen.properties[2];
  EXPECT_EQ(strap.local_name, "HRM Strap 42");
  EXPECT_EQ(strap.rssi, std::nullopt);
  EXPECT_THAT(strap.services, ElementsAre(uuids::heart_rate_service));
  const auto& anonymous = *seen.properties[3];
  EXPECT_EQ(anonymous.local_name, std::nullopt);
  EXPECT_EQ(anonymous.rssi, -80);
  EXPECT_TRUE(anonymous.services.empty());
}

TEST(BluezScan, StartingAgainWhileDiscoveringIsFineAndStoppingTwiceIsBluezsError) {
  test::MockBusProcess bus;
  const auto results = test::run([](rt::Executor ex) -> rt::Task<std::vector<std::string>> {
    BluezCentral central(ex, quick);
    auto adapter = co_await first_adapter(central);
    if (!adapter) co_return std::vector<std::string>{};
    std::vector<std::string> results;
    results.push_back(text_of(co_await adapter->start_scan(Uuids{})));
    results.push_back(text_of(co_await adapter->start_scan(Uuids{})));
    results.push_back(text_of(co_await adapter->stop_scan()));
    results.push_back(text_of(co_await adapter->stop_scan()));
    co_return results;
  });
  EXPECT_EQ(results, (Texts{"ok", "ok", "ok", "org.bluez.Error.Failed: No discovery started"}));
}

TEST(BluezDevices, FollowBluezSignalsForPropertiesAndRemoval) {
  test::MockBusProcess bus({"--known", ftms_trainer, "--known", hr_strap});
  test::MockControl control;
  struct Seen {
    std::optional<PeripheralProperties> changed;
    std::vector<std::string> after_removal;
    bool removed_has_properties = true;
  };
  const auto seen = test::run([&control](rt::Executor ex) -> rt::Task<Seen> {
    BluezCentral central(ex, quick);
    Seen seen;
    auto adapter = co_await first_adapter(central);
    PeripheralPtr trainer;
    if (adapter) trainer = co_await peripheral(*adapter, ftms_trainer);
    EXPECT_TRUE(trainer);
    if (!trainer) co_return seen;
    const std::map<std::string, sdbus::Variant> changed{{"RSSI", sdbus::Variant(std::int16_t{-31})}};
    const Texts invalidated{"Name"};
    control.set_properties(ftms_trainer, changed, invalidated);
    (void)co_await test::eventually(
        [&]() -> rt::Task<bool> { co_return (co_await trainer->properties()).value()->rssi == std::int16_t{-31}; },
        bus_limit, bus_period);
    seen.changed = (co_await trainer->properties()).value();
    control.remove_device(ftms_trainer);
    (void)co_await test::eventually(
        [&]() -> rt::Task<bool> { co_return (co_await addresses(*adapter)).size() == 1; },
        bus_limit, bus_period);
    seen.after_removal = co_await addresses(*adapter);
    seen.removed_has_properties = (co_await trainer->properties()).value().has_value();
    co_return seen;
  });
  ASSERT_TRUE(seen.changed);
  EXPECT_EQ(seen.changed->local_name, std::nullopt);
  EXPECT_EQ(seen.changed->address, ftms_trainer);
  EXPECT_THAT(seen.after_removal, ElementsAre(hr_strap));
  EXPECT_FALSE(seen.removed_has_properties);
}

TEST(BluezPeripheral, ConnectsDiscoversWritesAndStreamsNotificationsInOrder) {
  test::MockBusProcess bus({"--known", ftms_trainer});
  test::MockControl control;
  struct Seen {
    bool connected = false;
    std::vector<Uuid> characteristics;
    std::string write;
    std::vector<Notification> received;
  };
  const auto seen = test::run([&control](rt::Executor ex) -> rt::Task<Seen> {
    BluezCentral central(ex, quick);
    Seen seen;
    auto adapter = co_await first_adapter(central);
    if (!adapter) co_return seen;
    const Uuids session_subscriptions{uuids::indoor_bike_data, uuids::fitness_machine_control_point};
    auto session = co_await open_session(*adapter, ftms_trainer, session_subscriptions);
    if (!session.stream) co_return seen;
    auto& p = *session.peripheral;
    seen.connected = (co_await p.is_connected()).value();
    for (const auto& c : p.characteristics()) seen.characteristics.push_back(c.uuid);
    const Bytes erg_200{0x05, 0xC8, 0x00};
    seen.write = text_of(co_await p.write_with_response(uuids::fitness_machine_control_point, erg_200));
    if (auto answer = co_await next(*session.stream)) seen.received.push_back(*answer);
    EXPECT_TRUE(control.notify(ftms_trainer, uuids::indoor_bike_data.to_string(), {{1}, {2}, {3}}));
    for (int i = 0; i < 3; ++i) {
      if (auto n = co_await next(*session.stream)) seen.received.push_back(*n);
    }
    co_return seen;
  });
  EXPECT_TRUE(seen.connected);
  EXPECT_THAT(seen.characteristics, ElementsAre(uuids::indoor_bike_data, uuids::fitness_machine_control_point,
                                                Uuid::from_short(0x2ACC), Uuid::from_short(0x2A29)));
  EXPECT_EQ(seen.write, "ok");
  EXPECT_THAT(control.writes(ftms_trainer),
              ElementsAre(test::MockControl::Write{
                  uuids::fitness_machine_control_point.to_string(), {0x05, 0xC8, 0x00}, "request"}));
  ASSERT_EQ(seen.received.size(), 4u);
  EXPECT_EQ(seen.received[0].characteristic, uuids::fitness_machine_control_point);
  EXPECT_EQ(seen.received[0].value, (Bytes{0x80, 0x05, 0x01}));
  for (std::uint8_t i = 1; i <= 3; ++i) {
    EXPECT_EQ(seen.received[i].characteristic, uuids::indoor_bike_data);
    EXPECT_EQ(seen.received[i].value, Bytes{i});
  }
}

TEST(BluezPeripheral, ALostLinkEndsTheStreamAndTheDeviceConnectsAgain) {
  test::MockBusProcess bus({"--known", hr_strap});
  test::MockControl control;
  struct Seen {
    bool stream_ended = false;
    bool connected_after_drop = true;
    std::optional<Notification> after_reconnect;
  };
  const auto seen = test::run([&control](rt::Executor ex) -> rt::Task<Seen> {
    BluezCentral central(ex, quick);
    Seen seen;
    auto adapter = co_await first_adapter(central);
    if (!adapter) co_return seen;
    const Uuids first_subscriptions{uuids::heart_rate_measurement};
    auto first = co_await open_session(*adapter, hr_strap, first_subscriptions);
    if (!first.stream) co_return seen;
    control.drop_link(hr_strap);
    seen.stream_ended = co_await ended(*first.stream);
    seen.connected_after_drop = (co_await first.peripheral->is_connected()).value();
    const Uuids second_subscriptions{uuids::heart_rate_measurement};
    auto second = co_await open_session(*adapter, hr_strap, second_subscriptions);
    if (!second.stream) co_return seen;
    EXPECT_TRUE(control.notify(hr_strap, uuids::heart_rate_measurement.to_string(), {{0x00, 0x80}}));
    seen.after_reconnect = co_await next(*second.stream);
    co_return seen;
  });
  EXPECT_TRUE(seen.stream_ended);
  EXPECT_FALSE(seen.connected_after_drop);
  ASSERT_TRUE(seen.after_reconnect);
  EXPECT_EQ(seen.after_reconnect->value, (Bytes{0x00, 0x80}));
}

TEST(BluezPeripheral, DisconnectEndsTheLinkAndItsStreams) {
  test::MockBusProcess bus({"--known", wahoo_trainer});
  test::MockControl control;
  struct Seen {
    std::string disconnected;
    bool stream_ended = false;
    bool connected = true;
  };
  const auto seen = test::run([](rt::Executor ex) -> rt::Task<Seen> {
    BluezCentral central(ex, quick);
    Seen seen;
    auto adapter = co_await first_adapter(central);
    if (!adapter) co_return seen;
    const Uuids session_subscriptions{uuids::cycling_power_measurement};
    auto session = co_await open_session(*adapter, wahoo_trainer, session_subscriptions);
    if (!session.stream) co_return seen;
    seen.disconnected = text_of(co_await session.peripheral->disconnect());
    seen.stream_ended = co_await ended(*session.stream);
    seen.connected = (co_await session.peripheral->is_connected()).value();
    co_return seen;
  });
  EXPECT_EQ(seen.disconnected, "ok");
  EXPECT_TRUE(seen.stream_ended);
  EXPECT_FALSE(seen.connected);
  EXPECT_EQ(control.calls(wahoo_trainer), (Texts{"Connect", "StartNotify", "Disconnect"}));
}

TEST(BluezPeripheral, ErrorsCarryBluezsOwnNameAndMessage) {
  test::MockBusProcess bus({"--known", ftms_trainer});
  test::MockControl control;
  control.set_fault(ftms_trainer, "Connect", "org.bluez.Error.Failed", "le-connection-abort-by-local");
  control.set_fault(ftms_trainer, "StartNotify", "org.bluez.Error.NotPermitted", "Notify not permitted");
  control.set_fault(ftms_trainer, "WriteValue", "org.bluez.Error.Failed", "Operation failed with ATT error: 0x80");
  const auto results = test::run([](rt::Executor ex) -> rt::Task<std::vector<std::string>> {
    BluezCentral central(ex, quick);
    std::vector<std::string> results;
    auto adapter = co_await first_adapter(central);
    PeripheralPtr p;
    if (adapter) p = co_await peripheral(*adapter, ftms_trainer);
    if (!p) co_return results;
    results.push_back(text_of(co_await p->connect()));
    results.push_back(text_of(co_await p->connect()));
    (void)co_await p->discover_services();
    results.push_back(text_of(co_await p->subscribe(uuids::indoor_bike_data)));
    results.push_back(text_of(co_await p->subscribe(Uuid::from_short(0x2ACC))));  // read only
    results.push_back(text_of(co_await p->subscribe(uuids::heart_rate_measurement)));
    const Bytes request_control{0x00};
    results.push_back(text_of(co_await p->write_with_response(uuids::fitness_machine_control_point, request_control)));
    co_return results;
  });
  EXPECT_EQ(results, (Texts{"org.bluez.Error.Failed: le-connection-abort-by-local", "ok",
                            "org.bluez.Error.NotPermitted: Notify not permitted",
                            "org.bluez.Error.NotSupported: Operation is not supported",
                            "characteristic 00002a37-0000-1000-8000-00805f9b34fb not found",
                            "org.bluez.Error.Failed: Operation failed with ATT error: 0x80"}));
}

TEST(BluezPeripheral, ServicesThatNeverResolveFailTheConnectAndDropTheLink) {
  test::MockBusProcess bus({"--known", ftms_trainer});
  test::MockControl control;
  control.hold_services(ftms_trainer);
  struct Seen {
    std::string connect;
    bool connected = true;
  };
  const auto seen = test::run([](rt::Executor ex) -> rt::Task<Seen> {
    BluezTiming timing = quick;
    timing.services_resolved = 300ms;
    BluezCentral central(ex, timing);
    Seen seen;
    auto adapter = co_await first_adapter(central);
    PeripheralPtr p;
    if (adapter) p = co_await peripheral(*adapter, ftms_trainer);
    if (!p) co_return seen;
    seen.connect = text_of(co_await p->connect());
    (void)co_await test::eventually(
        [&]() -> rt::Task<bool> { co_return !(co_await p->is_connected()).value(); },
        bus_limit, bus_period);
    seen.connected = (co_await p->is_connected()).value();
    co_return seen;
  });
  EXPECT_EQ(seen.connect, "services not resolved within 300 ms");
  EXPECT_FALSE(seen.connected);
  EXPECT_EQ(control.calls(ftms_trainer), (Texts{"Connect", "Disconnect"}));
}

TEST(BluezPeripheral, BluezGoingAwayEndsEveryLinkAndLeavesNoAdapter) {
  test::MockBusProcess bus({"--known", hr_strap});
  test::MockControl control;
  struct Seen {
    bool stream_ended = false;
    std::size_t adapters = 99;
  };
  const auto seen = test::run([&control](rt::Executor ex) -> rt::Task<Seen> {
    BluezCentral central(ex, quick);
    Seen seen;
    auto adapter = co_await first_adapter(central);
    if (!adapter) co_return seen;
    const Uuids session_subscriptions{uuids::heart_rate_measurement};
    auto session = co_await open_session(*adapter, hr_strap, session_subscriptions);
    if (!session.stream) co_return seen;
    control.vanish();
    seen.stream_ended = co_await ended(*session.stream);
    seen.adapters = (co_await central.adapters())->size();
    co_return seen;
  });
  EXPECT_TRUE(seen.stream_ended);
  EXPECT_EQ(seen.adapters, 0u);
}

// Every BlueZ call is awaited, never waited for: the loop serves other tasks
// while the device takes its time to connect.
rt::Task<void> count_ticks(int& ticks, const bool& stop) {
  while (!stop) {
    co_await test::sleep_for(10ms);
    ++ticks;
  }
}

TEST(BluezPeripheral, TheEventLoopKeepsRunningWhileAConnectIsPending) {
  test::MockBusProcess bus({"--known", ftms_trainer, "--connect-ms", "500"});
  const auto ticks = test::run([](rt::Executor ex) -> rt::Task<int> {
    BluezCentral central(ex, quick);
    auto adapter = co_await first_adapter(central);
    PeripheralPtr p;
    if (adapter) p = co_await peripheral(*adapter, ftms_trainer);
    if (!p) co_return 0;
    int ticks = 0;
    bool stop = false;
    rt::detach(ex, count_ticks(ticks, stop));
    const auto connected = co_await p->connect();
    EXPECT_TRUE(connected) << connected.error().chain();
    stop = true;
    co_await test::sleep_for(20ms);  // lets the counter see the stop
    co_return ticks;
  });
  EXPECT_GE(ticks, 10);
}

}  // namespace
}  // namespace central::bluez
