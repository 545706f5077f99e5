// The BlueZ central against the mock BlueZ on a private bus.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "central/bluez/bluez_adapter.hpp"
#include "central/bluez/bluez_central.hpp"
#include "central/bluez/mock_bus_process.hpp"
#include "runtime/event.hpp"
#include "runtime/task.hpp"
#include "support/async.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"

namespace central::bluez {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using Bytes = std::vector<std::uint8_t>;
using Texts = std::vector<std::string>;
using Uuids = std::vector<Uuid>;

// Addresses of devices the mock bus process serves; a full scan lists exactly these four, in this
// order.
const std::string ftms_trainer = "C4:DE:11:22:33:44";
const std::string wahoo_trainer = "E8:FE:55:66:77:88";
const std::string hr_strap = "EC:11:27:00:00:2A";
const std::string nameless = "F0:00:00:00:00:01";
const std::string kickr_core = "C4:DE:00:00:C0:0E";  // advertises once discovery runs
const std::string kickr_old = "C4:DE:00:00:01:D0";   // paired, remembered, never around

// Generous, so that a loaded machine only slows the tests that fail anyway.
const BluezTiming quick{.call = 5000ms, .connect = 5000ms, .services_resolved = 5000ms};

// A null result stands for both a failed listing and an empty one, so each test bails out with its
// default Seen either way.
rt::Task<AdapterPtr> first_adapter(Central& central) {
  auto adapters = co_await central.adapters();
  if (!adapters || adapters->empty()) co_return nullptr;
  co_return adapters->front();
}

// Skips peripherals whose properties call fails or comes back empty, as happens for a removed
// device; a failed listing also gives an empty list.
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

// Returns the first listed peripheral whose address matches, or null; each candidate costs one
// properties round trip.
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
// The polling period for bus checks; together with bus_limit it allows at most about 500 attempts
// before eventually gives up.
constexpr auto bus_period = 10ms;

// The next notification, or nothing when the stream ends or stays quiet.
rt::Task<std::optional<Notification>> next(NotificationStream& stream, std::chrono::milliseconds limit = 3000ms) {
  // Polls ready() every 5 ms, so receive() is only awaited once something is queued and cannot
  // hang the test past the limit.
  const bool ready = co_await test::eventually([&] { return stream.ready(); }, limit, 5ms);
  if (!ready) co_return std::nullopt;
  co_return co_await stream.receive();
}

// True once the stream has closed; false if a notification came instead or it stayed open.
rt::Task<bool> ended(NotificationStream& stream) {
  const auto notification = co_await next(stream);
  // A stream that stays open makes this wait the full 3000 ms before answering false.
  co_return !notification && stream.closed();
}

// Connected, services discovered and `subscriptions` subscribed, with a stream open.
struct Session {
  PeripheralPtr peripheral;
  // Empty when notifications() failed; callers check it before touching the stream.
  std::optional<NotificationStream> stream;
};

// The steps run in the order a client needs: connect, discover services, subscribe, then open the
// stream. Failures become EXPECT failures rather than early returns, so the session may come back
// partly filled and callers decide from stream whether to go on.
rt::Task<Session> open_session(Adapter& adapter, const std::string& address, std::vector<Uuid> subscriptions) {
  Session session;
  session.peripheral = co_await peripheral(adapter, address);
  EXPECT_TRUE(session.peripheral) << address;
  // Without a peripheral nothing else can run, so the session returns with no stream.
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

template <class T>
std::string text_of(const rt::Result<T>& result) {
  // Turns any Result into one comparable string: "ok", or the whole error chain.
  return result ? "ok" : result.error().chain();
}

// The object path of the first adapter listed, or the error text.
rt::Task<std::string> first_adapter_path(Central& central) {
  auto adapters = co_await central.adapters();
  if (!adapters) co_return adapters.error().chain();
  if (adapters->empty()) co_return std::string("(none)");
  // A reference dynamic_cast throws std::bad_cast for any adapter that is not a BluezAdapter,
  // which would fail the test loudly.
  co_return dynamic_cast<BluezAdapter&>(*adapters->front()).path();
}

// Points DBUS_SYSTEM_BUS_ADDRESS somewhere else while it lives.
class SystemBusAddress {
 public:
  // Remembers any earlier value so the destructor can put it back; when there was none, the
  // destructor unsets the variable rather than leave the test address behind.
  explicit SystemBusAddress(const std::string& address) {
    if (const char* before = std::getenv(variable)) previous_ = before;
    // The final argument of 1 overwrites an existing value.
    setenv(variable, address.c_str(), 1);
  }
  ~SystemBusAddress() {
    if (previous_) {
      setenv(variable, previous_->c_str(), 1);
    } else {
      unsetenv(variable);
    }
  }
  // Not copyable, so the restore runs exactly once.
  SystemBusAddress(const SystemBusAddress&) = delete;
  SystemBusAddress& operator=(const SystemBusAddress&) = delete;

 private:
  static constexpr const char* variable = "DBUS_SYSTEM_BUS_ADDRESS";
  std::optional<std::string> previous_;
};

// A bus socket that takes connections into its backlog and never says a word.
class SilentBus {
 public:
  // The pid in the path keeps concurrent test processes from sharing one socket.
  SilentBus() : path_("/tmp/spokewire-silent-bus-" + std::to_string(getpid())) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most sizeof(sun_path) - 1 bytes; the zeroed struct supplies the terminator.
    path_.copy(address.sun_path, sizeof(address.sun_path) - 1);
    // Removes any leftover socket file at this path; otherwise bind fails because the address is
    // in use.
    unlink(path_.c_str());
    // listen lets clients connect into a backlog of 8, but nothing ever calls accept, so a
    // client's D-Bus greeting gets no reply.
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd_, 8) != 0) {
      ADD_FAILURE() << "cannot listen on " << path_;
    }
  }
  ~SilentBus() {
    close(fd_);  // resets the bridge's pending connection, which ends its opening thread
    unlink(path_.c_str());
  }
  SilentBus(const SilentBus&) = delete;
  SilentBus& operator=(const SilentBus&) = delete;

  // D-Bus address syntax for a unix socket path, the form DBUS_SYSTEM_BUS_ADDRESS expects.
  std::string address() const { return "unix:path=" + path_; }

 private:
  std::string path_;
  int fd_ = -1;
};

// With no socket at the address, adapters() still succeeds with an empty list on both calls, and
// the reason reaches the debug log only once.
TEST(BluezWithoutBus, ListsNoAdapterAndLogsTheReasonOnce) {
  const SystemBusAddress nowhere("unix:path=/nonexistent/system_bus_socket");
  test::LogCapture logs;
  // Debug level is switched on only while the central runs, so the capture sees the debug line; it
  // is reset to info afterwards.
  rt::log::set_filter("debug");
  const auto counts = test::run([](rt::Executor ex) -> rt::Task<std::vector<std::size_t>> {
    BluezCentral central(ex, quick);
    std::vector<std::size_t> counts;
    // The test relies on adapters() succeeding; only the list size is recorded.
    for (int i = 0; i < 2; ++i) counts.push_back((co_await central.adapters())->size());
    co_return counts;
  });
  rt::log::set_filter("info");
  EXPECT_THAT(counts, ElementsAre(0u, 0u));
  // The expected text stops after the error-name prefix, so the exact error name and message are
  // left free.
  EXPECT_EQ(logs.count(rt::log::Level::debug, "bluetooth unavailable: org.freedesktop.DBus.Error."), 1u);
}

// Counts 10 ms ticks until told to stop: a loop held up by a blocking call
// counts fewer.
rt::Task<void> count_ticks(int& ticks, const bool& stop) {
  // stop is read by reference on each wake, so the owner's assignment ends the loop at the next 10
  // ms step.
  while (!stop) {
    co_await test::sleep_for(10ms);
    ++ticks;
  }
}

// A bus_ready of 300 ms bounds each wait on the silent bus. Both adapters() calls must fail with
// the same text, the first taking between 300 ms and 3 s, and count_ticks shows the loop kept
// turning meanwhile.
TEST(BluezWithoutBus, ABusThatNeverAnswersFailsOperationsAfterTheWaitWithoutStallingTheLoop) {
  const SilentBus silent;
  const SystemBusAddress address(silent.address());
  struct Seen {
    std::vector<std::string> errors;
    std::chrono::milliseconds first_took{0};
    int ticks = 0;
  };
  const auto seen = test::run([](rt::Executor ex) -> rt::Task<Seen> {
    BluezTiming timing = quick;
    timing.bus_ready = 300ms;
    BluezCentral central(ex, timing);
    Seen seen;
    bool stop = false;
    rt::detach(ex, count_ticks(seen.ticks, stop));
    const auto start = rt::Clock::now();
    for (int i = 0; i < 2; ++i) {
      auto adapters = co_await central.adapters();
      seen.errors.push_back(adapters ? "(listed)" : adapters.error().chain());
      if (i == 0) seen.first_took = std::chrono::duration_cast<std::chrono::milliseconds>(rt::Clock::now() - start);
    }
    stop = true;
    // count_ticks holds references into this frame; the 20 ms sleep lets it see the flag and
    // finish before the frame ends.
    co_await test::sleep_for(20ms);
    co_return seen;
  });
  EXPECT_THAT(seen.errors, ElementsAre("the system bus did not answer within 300 ms",
                                       "the system bus did not answer within 300 ms"));
  // The lower bound shows the first call really waited for bus_ready; the 3000 ms upper bound
  // keeps a wait far beyond it from passing.
  EXPECT_GE(seen.first_took, 300ms);
  EXPECT_LT(seen.first_took, 3000ms);
  // 600 ms of waiting with the loop running throughout: a stalled loop counts none.
  EXPECT_GE(seen.ticks, 5);
}

// --no-bluez runs the bus without the BlueZ service, so lookups fail with ServiceUnknown; the
// central still answers with no adapters and logs that only once.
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

// Nothing is listed before discovery. After start_scan the test polls until four devices appear
// and stops the scan, then checks the adapter's D-Bus calls, the discovery filter and the
// properties of three listed devices.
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
    // The empty UUID list still produces a filter, with an empty UUIDs entry, as checked below.
    seen.started = text_of(co_await adapter->start_scan(Uuids{}));
    (void)co_await test::eventually(
        [&]() -> rt::Task<bool> { co_return (co_await addresses(*adapter)).size() == 4; },
        bus_limit, bus_period);
    seen.stopped = text_of(co_await adapter->stop_scan());
    seen.after = co_await addresses(*adapter);
    auto listed = (co_await adapter->peripherals()).value();
    // value() relies on every listed peripheral answering its properties call.
    for (const auto& p : listed) seen.properties.push_back((co_await p->properties()).value());
    co_return seen;
  });
  EXPECT_TRUE(seen.before.empty());
  EXPECT_THAT(seen.after, ElementsAre(ftms_trainer, wahoo_trainer, hr_strap, nameless));
  EXPECT_EQ(seen.started, "ok");
  EXPECT_EQ(seen.stopped, "ok");
  // SetDiscoveryFilter comes before StartDiscovery, so the filter is in place before discovery
  // begins.
  EXPECT_EQ(control.calls("adapter"), (Texts{"SetDiscoveryFilter", "StartDiscovery", "StopDiscovery"}));
  auto filter = control.discovery_filter();
  EXPECT_EQ(filter["Transport"].get<std::string>(), "le");
  EXPECT_TRUE(filter["UUIDs"].get<std::vector<std::string>>().empty());

  // The indices follow the listing order checked for seen.after: 0 is the FTMS trainer, 2 the
  // heart-rate strap and 3 the nameless device.
  ASSERT_EQ(seen.properties.size(), 4u);
  const auto& trainer = *seen.properties[0];
  EXPECT_EQ(trainer.local_name, "SW FTMS 1234");
  EXPECT_EQ(trainer.rssi, -48);
  EXPECT_THAT(trainer.services, ElementsAre(uuids::fitness_machine_service));
  const auto& strap = *seen.properties[2];
  EXPECT_EQ(strap.local_name, "HRM Strap 42");
  // The strap is listed without an RSSI and the nameless device without a local name; both come
  // through as nullopt rather than a zero or empty value.
  EXPECT_EQ(strap.rssi, std::nullopt);
  EXPECT_THAT(strap.services, ElementsAre(uuids::heart_rate_service));
  const auto& anonymous = *seen.properties[3];
  EXPECT_EQ(anonymous.local_name, std::nullopt);
  EXPECT_EQ(anonymous.rssi, -80);
  EXPECT_TRUE(anonymous.services.empty());
}

// A second StartDiscovery while discovering succeeds, but the second StopDiscovery returns BlueZ's
// own error name and message, passed through unchanged.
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

// Changes pushed through the mock's property and removal signals must reach a peripheral handle
// the test already holds.
TEST(BluezDevices, FollowBluezSignalsForPropertiesAndRemoval) {
  test::MockBusProcess bus({"--known", ftms_trainer, "--known", wahoo_trainer});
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
    // RSSI travels as a 16-bit signed variant. Name is invalidated rather than changed, which must
    // clear local_name while the address stays.
    const std::map<std::string, sdbus::Variant> changed{{"RSSI", sdbus::Variant(std::int16_t{-31})}};
    const Texts invalidated{"Name"};
    control.set_properties(ftms_trainer, changed, invalidated);
    (void)co_await test::eventually(
        [&]() -> rt::Task<bool> { co_return (co_await trainer->properties()).value()->rssi == std::int16_t{-31}; },
        bus_limit, bus_period);
    // Read again after the poll so the checks below see the state that satisfied it.
    seen.changed = (co_await trainer->properties()).value();
    control.remove_device(ftms_trainer);
    (void)co_await test::eventually(
        [&]() -> rt::Task<bool> { co_return (co_await addresses(*adapter)).size() == 1; },
        bus_limit, bus_period);
    seen.after_removal = co_await addresses(*adapter);
    // The handle outlives the removal: properties() still succeeds but holds no value.
    seen.removed_has_properties = (co_await trainer->properties()).value().has_value();
    co_return seen;
  });
  ASSERT_TRUE(seen.changed);
  EXPECT_EQ(seen.changed->local_name, std::nullopt);
  EXPECT_EQ(seen.changed->address, ftms_trainer);
  EXPECT_THAT(seen.after_removal, ElementsAre(wahoo_trainer));
  EXPECT_FALSE(seen.removed_has_properties);
}

// Subscribes to indoor bike data and the control point, then checks the order of the discovered
// characteristics, a read, one write with response, and four notifications arriving in order.
TEST(BluezPeripheral, ConnectsDiscoversWritesAndStreamsNotificationsInOrder) {
  test::MockBusProcess bus({"--known", ftms_trainer});
  test::MockControl control;
  struct Seen {
    bool connected = false;
    std::vector<Uuid> characteristics;
    rt::Result<Bytes> features = rt::Error("not read");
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
    seen.features = co_await p.read(uuids::fitness_machine_feature);
    // The opcode 0x05 followed by 200 as little-endian bytes (0xC8, 0x00), matching the name of an
    // ERG target of 200 W.
    const Bytes erg_200{0x05, 0xC8, 0x00};
    seen.write = text_of(co_await p.write_with_response(uuids::fitness_machine_control_point, erg_200));
    // The control point's answer to that write is the first notification, and it must come before
    // the three data values sent next.
    if (auto answer = co_await next(*session.stream)) seen.received.push_back(*answer);
    // Three separate notifications on one characteristic, each expected as its own Notification in
    // the order sent.
    EXPECT_TRUE(control.notify(ftms_trainer, uuids::indoor_bike_data.to_string(), {{1}, {2}, {3}}));
    for (int i = 0; i < 3; ++i) {
      if (auto n = co_await next(*session.stream)) seen.received.push_back(*n);
    }
    co_return seen;
  });
  EXPECT_TRUE(seen.connected);
  EXPECT_THAT(seen.characteristics, ElementsAre(uuids::indoor_bike_data, uuids::fitness_machine_control_point,
                                                uuids::fitness_machine_feature, Uuid::from_short(0x2A29)));
  ASSERT_TRUE(seen.features) << seen.features.error().message();
  EXPECT_EQ(*seen.features, (Bytes{0x02, 0x40, 0x00, 0x00, 0x08, 0x20, 0x00, 0x00}));
  EXPECT_EQ(seen.write, "ok");
  // The mock records a write with response as type "request".
  EXPECT_THAT(control.writes(ftms_trainer),
              ElementsAre(test::MockControl::Write{
                  uuids::fitness_machine_control_point.to_string(), {0x05, 0xC8, 0x00}, "request"}));
  // Four notifications: the control-point answer plus three data values.
  ASSERT_EQ(seen.received.size(), 4u);
  EXPECT_EQ(seen.received[0].characteristic, uuids::fitness_machine_control_point);
  EXPECT_EQ(seen.received[0].value, (Bytes{0x80, 0x05, 0x01}));
  for (std::uint8_t i = 1; i <= 3; ++i) {
    EXPECT_EQ(seen.received[i].characteristic, uuids::indoor_bike_data);
    EXPECT_EQ(seen.received[i].value, Bytes{i});
  }
}

// After the mock drops the link, the open stream closes and is_connected turns false; a fresh
// session on the same handle then connects and receives again.
TEST(BluezPeripheral, ALostLinkEndsTheStreamAndTheDeviceConnectsAgain) {
  test::MockBusProcess bus({"--known", wahoo_trainer});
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
    const Uuids first_subscriptions{uuids::cycling_power_measurement};
    auto first = co_await open_session(*adapter, wahoo_trainer, first_subscriptions);
    if (!first.stream) co_return seen;
    // Drops the link from the mock's side, with no call from the client.
    control.drop_link(wahoo_trainer);
    seen.stream_ended = co_await ended(*first.stream);
    seen.connected_after_drop = (co_await first.peripheral->is_connected()).value();
    const Uuids second_subscriptions{uuids::cycling_power_measurement};
    auto second = co_await open_session(*adapter, wahoo_trainer, second_subscriptions);
    if (!second.stream) co_return seen;
    // This value must arrive on the second session's stream; the first stream has already closed.
    EXPECT_TRUE(control.notify(wahoo_trainer, uuids::cycling_power_measurement.to_string(), {{0x00, 0x80}}));
    seen.after_reconnect = co_await next(*second.stream);
    co_return seen;
  });
  EXPECT_TRUE(seen.stream_ended);
  EXPECT_FALSE(seen.connected_after_drop);
  ASSERT_TRUE(seen.after_reconnect);
  EXPECT_EQ(seen.after_reconnect->value, (Bytes{0x00, 0x80}));
}

// An explicit disconnect closes the stream, and the recorded device calls are exactly Connect,
// StartNotify and Disconnect: discovery and opening the stream add none.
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

// The mock fails the named calls with chosen BlueZ errors, and each result must read as "name:
// message". The Connect fault hits only the first attempt, as the second "ok" shows.
TEST(BluezPeripheral, ErrorsCarryBluezsOwnNameAndMessage) {
  test::MockBusProcess bus({"--known", ftms_trainer});
  test::MockControl control;
  control.set_fault(ftms_trainer, "Connect", "org.bluez.Error.Failed", "le-connection-abort-by-local");
  control.set_fault(ftms_trainer, "StartNotify", "org.bluez.Error.NotPermitted", "Notify not permitted");
  control.set_fault(ftms_trainer, "WriteValue", "org.bluez.Error.Failed", "Operation failed with ATT error: 0x80");
  control.set_fault(ftms_trainer, "ReadValue", "org.bluez.Error.NotPermitted", "Read not permitted");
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
    // Expected to fail with NotSupported, not with the NotPermitted fault.
    results.push_back(text_of(co_await p->subscribe(uuids::fitness_machine_feature)));  // read only
    // The device has no heart-rate characteristic, so this fails without a BlueZ error name and
    // carries the full 128-bit UUID in its text; the read of supported_power_range fails the same
    // way.
    results.push_back(text_of(co_await p->subscribe(uuids::heart_rate_measurement)));
    const Bytes request_control{0x00};
    results.push_back(text_of(co_await p->write_with_response(uuids::fitness_machine_control_point, request_control)));
    results.push_back(text_of(co_await p->read(uuids::fitness_machine_feature)));
    results.push_back(text_of(co_await p->read(uuids::supported_power_range)));
    co_return results;
  });
  EXPECT_EQ(results, (Texts{"org.bluez.Error.Failed: le-connection-abort-by-local", "ok",
                            "org.bluez.Error.NotPermitted: Notify not permitted",
                            "org.bluez.Error.NotSupported: Operation is not supported",
                            "characteristic 00002a37-0000-1000-8000-00805f9b34fb not found",
                            "org.bluez.Error.Failed: Operation failed with ATT error: 0x80",
                            "org.bluez.Error.NotPermitted: Read not permitted",
                            "characteristic 00002ad8-0000-1000-8000-00805f9b34fb not found"}));
}

// With services held back and services_resolved set to 300 ms, connect fails with the timeout
// text, and the bridge's own Disconnect follows the Connect.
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

// When the mock's BlueZ vanishes, the open stream closes and adapters() succeeds with an empty
// list.
TEST(BluezPeripheral, BluezGoingAwayEndsEveryLinkAndLeavesNoAdapter) {
  test::MockBusProcess bus({"--known", wahoo_trainer});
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
    const Uuids session_subscriptions{uuids::cycling_power_measurement};
    auto session = co_await open_session(*adapter, wahoo_trainer, session_subscriptions);
    if (!session.stream) co_return seen;
    // Takes the whole BlueZ service off the bus, not just one device.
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
TEST(BluezPeripheral, TheEventLoopKeepsRunningWhileAConnectIsPending) {
  // The mock takes 500 ms to connect. At one tick per 10 ms a free loop counts about 50 ticks, and
  // at least 10 are required.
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

// A powered-off adapter yields its error text first; after set_powered, polling waits for the text
// to change and then expects the adapter path.
TEST(BluezAdapters, APoweredOffAdapterIsNamedAndUsedOnceBluezReportsItOn) {
  test::MockBusProcess bus({"--adapter", "hci0:off"});
  test::MockControl control;
  const auto seen = test::run([&control](rt::Executor ex) -> rt::Task<std::vector<std::string>> {
    BluezCentral central(ex, quick);
    std::vector<std::string> seen;
    seen.push_back(co_await first_adapter_path(central));
    control.set_powered("hci0", true);
    (void)co_await test::eventually(
        [&]() -> rt::Task<bool> { co_return co_await first_adapter_path(central) != seen[0]; },
        bus_limit, bus_period);
    seen.push_back(co_await first_adapter_path(central));
    co_return seen;
  });
  EXPECT_THAT(seen, ElementsAre("Bluetooth adapter hci0 is powered off", "/org/bluez/hci0"));
}

// hci1 present from the start, or plugged in while the bridge runs.
class BluezSecondAdapter : public ::testing::TestWithParam<bool> {};

// In both cases hci1 must be chosen, and every discovery call must go to hci1 while hci0 receives
// none.
TEST_P(BluezSecondAdapter, IsUsedWhileTheFirstIsOffAndItsScanFindsTheDevices) {
  const bool plugged_in_later = GetParam();
  std::vector<std::string> args{"--adapter", "hci0:off"};
  // hci1 has no ":off" suffix, so it starts powered; in the other case add_adapter plugs it in
  // while the central runs.
  if (!plugged_in_later) args.insert(args.end(), {"--adapter", "hci1"});
  test::MockBusProcess bus(args);
  test::MockControl control;
  struct Seen {
    std::string chosen;
    std::vector<std::string> found;
  };
  const auto seen = test::run([&control, plugged_in_later](rt::Executor ex) -> rt::Task<Seen> {
    BluezCentral central(ex, quick);
    Seen seen;
    if (plugged_in_later) {
      // Before hci1 exists, the only adapter is off, so its error text comes back.
      EXPECT_EQ(co_await first_adapter_path(central), "Bluetooth adapter hci0 is powered off");
      control.add_adapter("hci1");
      (void)co_await test::eventually(
        [&]() -> rt::Task<bool> { co_return co_await first_adapter_path(central) == "/org/bluez/hci1"; },
        bus_limit, bus_period);
    }
    seen.chosen = co_await first_adapter_path(central);
    auto adapter = co_await first_adapter(central);
    if (!adapter) co_return seen;
    (void)co_await adapter->start_scan(Uuids{});
    (void)co_await test::eventually(
        [&]() -> rt::Task<bool> { co_return (co_await addresses(*adapter)).size() == 4; },
        bus_limit, bus_period);
    (void)co_await adapter->stop_scan();
    seen.found = co_await addresses(*adapter);
    co_return seen;
  });
  EXPECT_EQ(seen.chosen, "/org/bluez/hci1");
  EXPECT_THAT(seen.found, ElementsAre(ftms_trainer, wahoo_trainer, hr_strap, nameless));
  EXPECT_EQ(control.calls("hci1"), (Texts{"SetDiscoveryFilter", "StartDiscovery", "StopDiscovery"}));
  EXPECT_TRUE(control.calls("hci0").empty());
}

// Bool runs the suite with false and then true for plugged_in_later.
INSTANTIATE_TEST_SUITE_P(FromTheStartOrLater, BluezSecondAdapter, ::testing::Bool());

// --only limits the mock to these two devices. kickr_old is known but never advertises, so it must
// stay out of every listing: before, during and after the scan.
TEST(BluezDevices, ARememberedDeviceThatNeverAdvertisesIsNotOffered) {
  test::MockBusProcess bus({"--only", kickr_old, "--only", kickr_core});
  struct Seen {
    std::vector<std::string> before, during, after;
    std::optional<std::int16_t> rssi_after;
  };
  const auto seen = test::run([](rt::Executor ex) -> rt::Task<Seen> {
    BluezCentral central(ex, quick);
    Seen seen;
    auto adapter = co_await first_adapter(central);
    if (!adapter) co_return seen;
    seen.before = co_await addresses(*adapter);
    (void)co_await adapter->start_scan(Uuids{});
    (void)co_await test::eventually(
        [&]() -> rt::Task<bool> { co_return !(co_await addresses(*adapter)).empty(); },
        bus_limit, bus_period);
    co_await test::sleep_for(200ms);  // KICKR OLD would have shown by now
    seen.during = co_await addresses(*adapter);
    (void)co_await adapter->stop_scan();
    seen.after = co_await addresses(*adapter);
    auto core = co_await peripheral(*adapter, kickr_core);
    if (core) seen.rssi_after = (co_await core->properties())->value().rssi;
    co_return seen;
  });
  EXPECT_TRUE(seen.before.empty());
  EXPECT_THAT(seen.during, ElementsAre(kickr_core));
  EXPECT_THAT(seen.after, ElementsAre(kickr_core));
  // The mock, like BlueZ, invalidated the RSSI when discovery stopped.
  EXPECT_EQ(seen.rssi_after, std::int16_t{-55});
}

// --add-during-snapshot adds a device while the central takes its initial object list; that device
// must show up within 2 s.
TEST(BluezDevices, ADeviceAddedRightAfterBluezListedItsObjectsIsKept) {
  test::MockBusProcess bus({"--add-during-snapshot", ftms_trainer});
  const auto found = test::run([](rt::Executor ex) -> rt::Task<bool> {
    BluezCentral central(ex, quick);
    auto adapter = co_await first_adapter(central);
    if (!adapter) co_return false;
    // Uses 2000 ms instead of bus_limit; the device must be listed well within it.
    const bool listed = co_await test::eventually(
        [&]() -> rt::Task<bool> { co_return !(co_await addresses(*adapter)).empty(); }, 2000ms, bus_period);
    co_return listed;
  });
  EXPECT_TRUE(found);
}

// Three holders of one device, as the trainer and sensor tasks are: only the
// last to let go (by disconnecting or dropping its handle) disconnects.
TEST(BluezPeripheral, OnlyTheLastHolderToLetGoDisconnects) {
  // Three sessions on one device share one link: while any holder remains, only one Connect and
  // one StartNotify reach the mock, and the first holder's disconnect ends only its own stream.
  test::MockBusProcess bus({"--known", wahoo_trainer});
  test::MockControl control;
  struct Seen {
    std::string first_let_go;
    bool first_stream_ended = false;
    std::optional<Notification> second_received;
    Texts calls_while_held;
    std::string last_let_go;
    bool connected_at_end = true;
  };
  const auto seen = test::run([&control](rt::Executor ex) -> rt::Task<Seen> {
    BluezCentral central(ex, quick);
    Seen seen;
    auto adapter = co_await first_adapter(central);
    if (!adapter) co_return seen;
    const Uuids power{uuids::cycling_power_measurement};
    auto first = co_await open_session(*adapter, wahoo_trainer, power);
    auto second = co_await open_session(*adapter, wahoo_trainer, power);
    auto third = co_await open_session(*adapter, wahoo_trainer, power);
    if (!first.stream || !second.stream || !third.stream) co_return seen;
    // The first holder lets go by disconnecting; the link must stay up for the other two.
    seen.first_let_go = text_of(co_await first.peripheral->disconnect());
    seen.first_stream_ended = co_await ended(*first.stream);
    const std::vector<Bytes> hundred_watts{{0x00, 0x00, 0x64, 0x00}};
    // Sent once; the second holder's stream must receive it even though the first holder has
    // disconnected.
    EXPECT_TRUE(control.notify(wahoo_trainer, uuids::cycling_power_measurement.to_string(), hundred_watts));
    seen.second_received = co_await next(*second.stream);
    // The third holder lets go by dropping its stream and handle instead of disconnecting; that
    // alone must send no Disconnect.
    third.stream.reset();
    third.peripheral.reset();
    // Recorded after the third holder has dropped its handles and before the last disconnect.
    seen.calls_while_held = control.calls(wahoo_trainer);
    // Only now, when the last holder lets go, does Disconnect reach the mock.
    seen.last_let_go = text_of(co_await second.peripheral->disconnect());
    seen.connected_at_end = (co_await second.peripheral->is_connected()).value();
    co_return seen;
  });
  EXPECT_EQ(seen.first_let_go, "ok");
  EXPECT_TRUE(seen.first_stream_ended);
  ASSERT_TRUE(seen.second_received);
  EXPECT_EQ(seen.second_received->value, (Bytes{0x00, 0x00, 0x64, 0x00}));
  EXPECT_EQ(seen.calls_while_held, (Texts{"Connect", "StartNotify"}));
  EXPECT_EQ(seen.last_let_go, "ok");
  EXPECT_FALSE(seen.connected_at_end);
  EXPECT_EQ(control.calls(wahoo_trainer), (Texts{"Connect", "StartNotify", "Disconnect"}));
}

// A Cycling Power Measurement of 100 W, notified once. Named outside the
// coroutines that use them: g++ 12 rejects a braced list's array in a
// coroutine frame.
const Bytes hundred_watts{0x00, 0x00, 0x64, 0x00};
// A list of one notification payload for MockControl::notify.
const std::vector<Bytes> hundred_watts_once{hundred_watts};

// What `body` finds on the first adapter of a central on the mock bus; a
// default `Seen` when there is no adapter.
template <class Seen, class Body>
Seen on_first_adapter(Body body) {
  return test::run([&body](rt::Executor ex) -> rt::Task<Seen> {
    BluezCentral central(ex, quick);
    auto adapter = co_await first_adapter(central);
    if (!adapter) co_return Seen{};
    co_return co_await body(ex, *adapter);
  });
}

// The last holder lets go and its Disconnect is still on its way when
// another holder connects: that one waits for the link to end, connects
// afresh, subscribes again and gets its notifications.
TEST(BluezPeripheral, AHolderJoiningWhileTheLastOnesDisconnectIsPendingGetsItsNotifications) {
  test::MockBusProcess bus({"--known", wahoo_trainer});
  test::MockControl control;
  struct Seen {
    std::string let_go;
    bool first_stream_ended = false;
    std::optional<Notification> joined_received;
  };
  const auto seen = on_first_adapter<Seen>([&control](rt::Executor ex, Adapter& adapter) -> rt::Task<Seen> {
    Seen seen;
    const std::vector<Uuid> power_only{uuids::cycling_power_measurement};
    auto first = co_await open_session(adapter, wahoo_trainer, power_only);
    auto joining = co_await peripheral(adapter, wahoo_trainer);
    if (!first.stream || !joining) co_return seen;
    rt::Event let_go;
    // Disconnect runs as its own coroutine so this one can join meanwhile; the completion handler
    // stores the result and sets let_go. seen and let_go are captured by reference and stay alive
    // because let_go.wait() is awaited below.
    rt::asio::co_spawn(ex, first.peripheral->disconnect(), [&](std::exception_ptr, rt::Status status) {
      seen.let_go = text_of(status);
      let_go.set();
    });
    // The Disconnect goes out on the next turn; the join follows before its answer.
    co_await rt::asio::post(ex, rt::asio::use_awaitable);
    EXPECT_TRUE(co_await joining->connect());
    EXPECT_TRUE(co_await joining->discover_services());
    EXPECT_TRUE(co_await joining->subscribe(uuids::cycling_power_measurement));
    auto stream = co_await joining->notifications();
    // Waits for the disconnect's result before checking the first stream, whose end depends on
    // that Disconnect.
    co_await let_go.wait();
    seen.first_stream_ended = co_await ended(*first.stream);
    if (!stream) co_return seen;
    // Sent only after the first stream has ended, so the value can reach only the joiner.
    EXPECT_TRUE(control.notify(wahoo_trainer, uuids::cycling_power_measurement.to_string(), hundred_watts_once));
    seen.joined_received = co_await next(stream.value());
    co_return seen;
  });
  EXPECT_EQ(seen.let_go, "ok");
  EXPECT_TRUE(seen.first_stream_ended);
  ASSERT_TRUE(seen.joined_received);
  EXPECT_EQ(seen.joined_received->value, hundred_watts);
  // The joiner's full sequence appears again after the Disconnect: a second Connect and a second
  // StartNotify.
  EXPECT_EQ(control.calls(wahoo_trainer), (Texts{"Connect", "StartNotify", "Disconnect", "Connect", "StartNotify"}));
}

// Like BlueZ, the mock acknowledges one write per characteristic at a time.
TEST(BluezPeripheral, ASecondWriteWhileTheFirstAwaitsItsAcknowledgementIsRefused) {
  test::MockBusProcess bus({"--known", ftms_trainer});
  test::MockControl control;
  // Delays each write acknowledgement, so the second write arrives while the first still waits.
  control.set_write_ack_delay(300);
  struct Seen {
    std::string first, second;
  };
  const auto seen = test::run([](rt::Executor ex) -> rt::Task<Seen> {
    BluezCentral central(ex, quick);
    Seen seen;
    auto adapter = co_await first_adapter(central);
    if (!adapter) co_return seen;
    const Uuids none;
    auto session = co_await open_session(*adapter, ftms_trainer, none);
    auto p = session.peripheral;
    if (!p) co_return seen;
    const Bytes request_control{0x00};
    // A captureless lambda coroutine invoked at once: its by-value parameters are copied into the
    // coroutine frame, so p and the bytes live as long as the detached task. result refers to
    // seen.first in this frame, which the poll below keeps alive until it is set.
    rt::detach(ex, [](PeripheralPtr p, Bytes value, std::string& result) -> rt::Task<void> {
      result = text_of(co_await p->write_with_response(uuids::fitness_machine_control_point, std::move(value)));
    }(p, request_control, seen.first));
    // Expected to reach the mock while the first write still awaits its acknowledgement, so a
    // BlueZ-style InProgress error comes back.
    seen.second = text_of(co_await p->write_with_response(uuids::fitness_machine_control_point, request_control));
    (void)co_await test::eventually(
        [&]() -> rt::Task<bool> { co_return !seen.first.empty(); },
        bus_limit, bus_period);
    co_return seen;
  });
  // The first write completes once its delayed acknowledgement arrives.
  EXPECT_EQ(seen.first, "ok");
  EXPECT_EQ(seen.second, "org.bluez.Error.InProgress: Operation already in progress");
}

}  // namespace
}  // namespace central::bluez
