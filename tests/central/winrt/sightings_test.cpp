#include "central/winrt/sightings.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace central::winrt {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

constexpr std::uint64_t trainer = 0xC4DE11223344;
constexpr std::uint64_t strap = 0xEC112700002A;
const rt::Clock::time_point start{};

TEST(WinrtSightings, AnAdvertisementAndItsScanResponseMakeOneDevice) {
  Sightings sightings(30s);
  sightings.heard({trainer, "KICKR CORE", -60, {uuids::fitness_machine_service}}, start);
  sightings.heard({trainer, std::nullopt, -55, {uuids::cycling_power_service, uuids::fitness_machine_service}},
                  start + 1s);
  sightings.heard({trainer, "", -57, {}}, start + 2s);  // an empty name does not erase the one heard
  auto props = sightings.properties(trainer);
  ASSERT_TRUE(props);
  EXPECT_EQ(props->address, "C4:DE:11:22:33:44");
  EXPECT_EQ(props->local_name, "KICKR CORE");
  EXPECT_EQ(props->rssi, -57);
  EXPECT_THAT(props->services, ElementsAre(uuids::fitness_machine_service, uuids::cycling_power_service));
  EXPECT_FALSE(sightings.properties(strap));
}

TEST(WinrtSightings, TheAddressTypeIsTheLastOneWindowsReported) {
  Sightings sightings(30s);
  EXPECT_FALSE(sightings.address_type(trainer));
  sightings.heard({trainer, "KICKR CORE", -60, {}}, start);
  EXPECT_FALSE(sightings.address_type(trainer));
  sightings.heard({trainer, std::nullopt, -60, {}, AddressType::random}, start + 1s);
  sightings.heard({trainer, std::nullopt, -60, {}}, start + 2s);  // a report that does not say keeps it
  EXPECT_EQ(sightings.address_type(trainer), AddressType::random);
  sightings.heard({trainer, std::nullopt, -60, {}, AddressType::public_address}, start + 3s);
  EXPECT_EQ(sightings.address_type(trainer), AddressType::public_address);
}

TEST(WinrtSightings, DevicesNotHeardLatelyAreNotOfferedAndForgottenUnlessInUse) {
  Sightings sightings(30s);
  sightings.heard({strap, "HRM", -70, {}}, start);
  sightings.heard({trainer, "KICKR", -60, {}}, start + 10s);
  EXPECT_THAT(sightings.around(start + 29s), ElementsAre(strap, trainer));
  EXPECT_THAT(sightings.around(start + 30s), ElementsAre(trainer));
  sightings.heard({strap, "HRM", -70, {}}, start + 31s);
  EXPECT_THAT(sightings.around(start + 31s), ElementsAre(strap, trainer));  // first heard first

  const auto later = start + 100s;
  sightings.forget_unheard(later, [](std::uint64_t address) { return address == trainer; });
  EXPECT_TRUE(sightings.properties(trainer));  // connected, so no longer advertising
  EXPECT_FALSE(sightings.properties(strap));
  EXPECT_TRUE(sightings.around(later).empty());
}

}  // namespace
}  // namespace central::winrt
