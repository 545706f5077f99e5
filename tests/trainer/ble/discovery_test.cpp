#include "trainer/ble/discovery.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "central/central_setting.hpp"
#include "central/virtual/virtual_central.hpp"
#include "central/virtual/world_file.hpp"
#include "runtime/task.hpp"
#include "support/async.hpp"

namespace trainer::ble {
namespace {

using namespace std::chrono_literals;
using central::virt::VirtualCentral;
namespace ids = central::uuids;

const LookupTiming short_lookup{300ms, 50ms};

VirtualCentral world(rt::Executor ex, std::string_view json) {
  auto description = central::virt::parse_world(json);
  if (!description) throw std::runtime_error(description.error().chain());
  return VirtualCentral(std::move(ex), *description);
}

rt::Task<std::string> address_of(const central::PeripheralPtr& p) {
  if (!p) co_return "(none)";
  auto props = co_await p->properties();
  co_return props && *props ? (*props)->address : "(no properties)";
}

TEST(KindsOf, ClassifiesByServicesAndName) {
  using Kinds = std::vector<std::string_view>;
  const Kinds trainer_kinds{"trainer", "power", "cadence"};
  const struct {
    const char* name;
    std::vector<central::Uuid> services;
    Kinds kinds;
  } cases[] = {
      {"Smart Bike", {ids::fitness_machine_service}, trainer_kinds},
      {"kickr core 1234", {}, trainer_kinds},
      {"Wahoo Kickr Snap", {ids::cycling_power_service}, trainer_kinds},
      {"Meter", {ids::cycling_power_service, ids::heart_rate_service}, {"power", "cadence", "heart_rate"}},
      {"CADENCE", {ids::cycling_speed_cadence_service}, {"cadence"}},
      {"HRM", {ids::heart_rate_service}, {"heart_rate"}},
      {"KICKR HEADWIND", {ids::heart_rate_service}, {"trainer", "power", "cadence", "heart_rate"}},
      {"Lamp", {central::Uuid::from_short(0x180F)}, {}},
      {"", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(kinds_of(c.name, c.services), c.kinds) << c.name;
}

constexpr const char* lookup_world = R"({"devices": [
  {"address": "00:00:00:00:00:01", "model": "generic", "has_properties": false},
  {"address": "AA:BB:CC:DD:EE:FF", "name": "KICKR CORE", "model": "ftms_trainer"},
  {"address": "00:00:00:00:00:02", "name": "HRM Dual", "model": "hr_strap"},
  {"address": "00:00:00:00:00:03", "name": "HRM Pro", "model": "hr_strap"},
  {"address": "00:00:00:00:00:04", "name": "ВЕЛОТРЕНАЖЁР", "model": "generic"},
  {"address": "00:00:00:00:00:05", "model": "generic"}]})";

TEST(Find, MatchesAWholeAddressOrANameFragmentFirstInPlatformOrder) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    auto central = world(ex, lookup_world);
    const struct {
      const char* query;
      const char* address;
    } cases[] = {
        {"aa:bb", "(none)"},
        {"aa:bb:cc:dd:ee:ff", "AA:BB:CC:DD:EE:FF"},
        {"AA:BB:CC:DD:EE:FF", "AA:BB:CC:DD:EE:FF"},
        {"Core", "AA:BB:CC:DD:EE:FF"},
        {"hrm", "00:00:00:00:00:02"},
        {"тренажёр", "00:00:00:00:00:04"},
        {"", "(none)"},
        {"Zwift", "(none)"},
    };
    for (const auto& c : cases) {
      auto found = co_await find(central.adapter(), c.query);
      if (!found) throw std::runtime_error(found.error().chain());
      const auto address = co_await address_of(*found);
      EXPECT_EQ(address, c.address) << c.query;
    }
  });
}

TEST(Find, APropertiesErrorEndsTheSearch) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    auto central = world(ex, R"({"devices": [
      {"address": "00:00:00:00:00:01", "model": "generic", "faults": {"properties": "advertisement lost"}},
      {"address": "00:00:00:00:00:02", "name": "KICKR", "model": "generic"}]})");
    const auto found = co_await find(central.adapter(), "KICKR");
    EXPECT_EQ(found ? "(found)" : found.error().message(), "advertisement lost");
  });
}

TEST(FindOrScan, AKnownDeviceIsReturnedWithoutScanning) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    auto central = world(ex, lookup_world);
    auto named = co_await find_or_scan(central, "core", short_lookup);
    auto nameless = co_await find_or_scan(central, "00:00:00:00:00:05", short_lookup);
    EXPECT_EQ(named ? named->display_name : named.error().chain(), "KICKR CORE");
    EXPECT_EQ(nameless ? nameless->display_name : nameless.error().chain(), "00:00:00:00:00:05");
    EXPECT_EQ(central.adapter().scans_started(), 0);
  });
}

TEST(FindOrScan, ScansForADeviceThatAppearsAndStopsScanning) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    auto central = world(ex, R"({"devices": [
      {"address": "F1:23:45:67:89:AB", "name": "CADENCE 4242", "model": "csc_sensor",
       "known_at_start": false, "appears_after_ms": 100}]})");
    auto found = co_await find_or_scan(central, "cadence", short_lookup);
    EXPECT_EQ(found ? found->display_name : found.error().chain(), "CADENCE 4242");
    EXPECT_EQ(central.adapter().scans_started(), 1);
    EXPECT_FALSE(central.adapter().scanning());
  });
}

TEST(FindOrScan, AnAbsentDeviceFailsAfterTheWindowWithScanningStopped) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    auto central = world(ex, lookup_world);
    const auto start = rt::Clock::now();
    auto found = co_await find_or_scan(central, "XYZ", short_lookup);
    const auto took = rt::Clock::now() - start;
    EXPECT_EQ(found ? "(found)" : found.error().chain(), "device 'XYZ' not found");
    EXPECT_GE(took, short_lookup.window);
    EXPECT_LT(took, short_lookup.window + 5s);  // one window, not a wait for ever
    EXPECT_EQ(central.adapter().scans_started(), 1);
    EXPECT_FALSE(central.adapter().scanning());
  });
}

TEST(FindOrScan, AFailingLookupWhileScanningStillStopsScanning) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    auto central = world(ex, R"({"devices": [
      {"address": "00:00:00:00:00:01", "model": "generic", "known_at_start": false, "appears_after_ms": 100,
       "faults": {"properties": "advertisement lost"}}]})");
    auto found = co_await find_or_scan(central, "XYZ", short_lookup);
    EXPECT_EQ(found ? "(found)" : found.error().chain(), "advertisement lost");
    EXPECT_FALSE(central.adapter().scanning());
  });
}

TEST(FindOrScan, WaitsForARunningScan) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    auto central = world(ex, lookup_world);
    rt::detach(ex, [](VirtualCentral& c) -> rt::Task<void> { (void)co_await scan(c, 300ms); }(central));
    co_await test::sleep_for(20ms);
    const auto start = rt::Clock::now();
    auto found = co_await find_or_scan(central, "core", short_lookup);
    EXPECT_TRUE(found);
    EXPECT_GE(rt::Clock::now() - start, 250ms);
    EXPECT_EQ(central.adapter().scans_started(), 1);
  });
}

TEST(Discovery, WithoutAnAdapterNothingIsFound) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    auto central = world(ex, R"({"adapter": false})");
    auto scanned = co_await scan(central, 10ms);
    auto found = co_await find_or_scan(central, "core", short_lookup);
    EXPECT_EQ(scanned ? "(scanned)" : scanned.error().chain(), "no Bluetooth adapter found");
    EXPECT_EQ(found ? "(found)" : found.error().chain(), "no Bluetooth adapter found");
  });
}

TEST(Scan, SortsByStrongestSignalKeepingPlatformOrderOnTies) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    auto central = world(ex, R"({"devices": [
      {"address": "00:00:00:00:00:01", "name": "first", "rssi": -40, "services": ["180D"], "model": "generic"},
      {"address": "00:00:00:00:00:02", "name": "quiet", "services": ["180D"], "model": "generic"},
      {"address": "00:00:00:00:00:03", "name": "far", "rssi": -70, "services": ["180D"], "model": "generic"},
      {"address": "00:00:00:00:00:04", "name": "lamp", "rssi": -30, "services": ["180F"], "model": "generic"},
      {"address": "00:00:00:00:00:05", "rssi": -20, "services": ["180D"], "model": "generic", "has_properties": false},
      {"address": "00:00:00:00:00:06", "name": "second", "rssi": -40, "services": ["180D"], "model": "generic"}]})");
    auto devices = co_await scan(central, 10ms);
    std::vector<std::string> names;
    if (devices) {
      for (const auto& d : *devices) names.push_back(d.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"first", "second", "far", "quiet"}));
    EXPECT_FALSE(central.adapter().scanning());
  });
}

TEST(Scan, TheExampleWorldListsItsDevicesWithTheirKinds) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    const auto path = std::filesystem::path(SPOKEWIRE_SOURCE_DIR) / "examples/virtual-world.json";
    auto central = central::from_setting("virtual:" + path.string(), ex);
    if (!central) throw std::runtime_error(central.error().chain());
    auto devices = co_await scan(**central, 50ms);
    if (!devices) throw std::runtime_error(devices.error().chain());
    const std::vector<DeviceInfo> expected{
        {"C4:DE:11:22:33:44", "KICKR CORE 1234", -48, {"trainer", "power", "cadence"}},
        {"D0:0D:AA:BB:CC:01", "Assioma 01", -55, {"power", "cadence"}},
        {"E8:FE:55:66:77:88", "Wahoo KICKR SNAP 5678", -62, {"trainer", "power", "cadence"}},
        {"EC:11:27:00:00:2A", "HRM-Pro 42", -66, {"heart_rate"}},
        {"F1:23:45:67:89:AB", "CADENCE 4242", -70, {"cadence"}},
    };
    EXPECT_EQ(*devices, expected);
  });
}

}  // namespace
}  // namespace trainer::ble
