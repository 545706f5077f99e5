#include "central/virtual/virtual_central.hpp"

#include <gtest/gtest.h>

#include "central/virtual/world_file.hpp"
#include "support/async.hpp"

namespace central::virt {
namespace {

using namespace std::chrono_literals;

rt::Task<std::size_t> known_count(Adapter& adapter) { co_return (co_await adapter.peripherals()).value().size(); }

TEST(VirtualAdapter, ADeviceNotKnownAtStartAppearsAfterEnoughScanningInTotal) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    auto world = parse_world(R"({"devices": [
      {"address": "00:00:00:00:00:01", "model": "hr_strap"},
      {"address": "00:00:00:00:00:02", "model": "hr_strap", "known_at_start": false, "appears_after_ms": 200}]})");
    VirtualCentral central(ex, *world);
    auto& adapter = central.adapter();
    EXPECT_EQ(co_await known_count(adapter), 1u);

    EXPECT_TRUE(co_await adapter.start_scan({}));
    co_await test::sleep_for(120ms);
    EXPECT_TRUE(co_await adapter.stop_scan());
    co_await test::sleep_for(120ms);  // time without scanning does not count
    EXPECT_EQ(co_await known_count(adapter), 1u);

    EXPECT_TRUE(co_await adapter.start_scan({}));
    EXPECT_TRUE(adapter.scanning());
    co_await test::sleep_for(120ms);
    EXPECT_EQ(co_await known_count(adapter), 2u);
    EXPECT_TRUE(co_await adapter.stop_scan());
    EXPECT_FALSE(adapter.scanning());
    EXPECT_EQ(adapter.scans_started(), 2);
    EXPECT_EQ(co_await known_count(adapter), 2u) << "a device once seen stays known";
  });
}

TEST(VirtualAdapter, AWorldWithoutAdapterListsNone) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    VirtualCentral without(ex, parse_world(R"({"adapter": false})").value());
    VirtualCentral with(ex, parse_world(R"({})").value());
    const auto none = (co_await without.adapters()).value();
    const auto one = (co_await with.adapters()).value();
    EXPECT_EQ(none.size(), 0u);
    EXPECT_EQ(one.size(), 1u);
  });
}

}  // namespace
}  // namespace central::virt
