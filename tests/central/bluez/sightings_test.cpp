#include "central/bluez/sightings.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "central/bluez/bluez_names.hpp"

namespace central::bluez {
namespace {

const std::string trainer = "/org/bluez/hci0/dev_C4_DE_11_22_33_44";
const std::string strap = "/org/bluez/hci0/dev_EC_11_27_00_00_2A";

Properties device(std::optional<std::int16_t> rssi = std::nullopt, bool connected = false) {
  Properties props{{"Address", std::string("C4:DE:11:22:33:44")}, {"Connected", connected}};
  if (rssi) props.emplace("RSSI", *rssi);
  return props;
}

ObjectCache::Objects listing(const std::string& path, const Properties& props) {
  return {{path, Interfaces{{names::device, props}}}};
}

TEST(Sightings, ARememberedDeviceCountsOnlyOnceHeardOrWhileConnected) {
  Sightings sightings;
  sightings.snapshot(listing(trainer, device()));
  EXPECT_FALSE(sightings.present(trainer, device()));
  EXPECT_TRUE(sightings.present(trainer, device(std::nullopt, true)));
  sightings.changed(trainer, Properties{{"RSSI", std::int16_t{-60}}});
  EXPECT_TRUE(sightings.present(trainer, device()));
  EXPECT_EQ(sightings.rssi(trainer), std::int16_t{-60});
}

TEST(Sightings, AppearingCountsWithASignalStrengthOrDuringTheBridgesDiscovery) {
  struct Case {
    const char* what;
    std::optional<std::int16_t> rssi;
    bool discovering;
    bool present;
  };
  const Case cases[]{
      {"with RSSI, no discovery of ours", -70, false, true},
      {"without RSSI during our discovery", std::nullopt, true, true},
      {"without RSSI outside our discovery (paired elsewhere)", std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    Sightings sightings;
    sightings.added(strap, device(c.rssi), c.discovering);
    EXPECT_EQ(sightings.present(strap, device()), c.present) << c.what;
    EXPECT_EQ(sightings.rssi(strap), c.present ? c.rssi : std::nullopt) << c.what;
  }
}

TEST(Sightings, TheLastSignalStrengthOutlivesItsInvalidation) {
  Sightings sightings;
  sightings.snapshot(listing(trainer, device(-48)));
  sightings.changed(trainer, Properties{{"RSSI", std::int16_t{-52}}});
  sightings.changed(trainer, Properties{{"Connected", false}});  // RSSI invalidated: not in the changed set
  EXPECT_EQ(sightings.rssi(trainer), std::int16_t{-52});
  sightings.snapshot(listing(trainer, device()));  // listed again without RSSI
  EXPECT_EQ(sightings.rssi(trainer), std::int16_t{-52});
  EXPECT_TRUE(sightings.present(trainer, device()));
}

TEST(Sightings, ADeviceBluezDropsIsForgotten) {
  Sightings sightings;
  sightings.added(trainer, device(-48), false);
  sightings.added(strap, device(-66), false);
  sightings.removed(strap);
  EXPECT_FALSE(sightings.present(strap, device()));
  sightings.snapshot({});  // BlueZ no longer lists the trainer either
  EXPECT_FALSE(sightings.present(trainer, device()));
  EXPECT_EQ(sightings.rssi(trainer), std::nullopt);
}

}  // namespace
}  // namespace central::bluez
