#include "central/central_setting.hpp"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#if defined(_WIN32)
#include "central/winrt/winrt_central.hpp"
#endif
#include "support/async.hpp"
#include "support/environment.hpp"

namespace central {
namespace {

rt::Task<std::size_t> adapter_count(Central& central) { co_return (co_await central.adapters())->size(); }

#if defined(_WIN32)
// Windows' central asks Windows for its radio, which a test cannot count on
// (Wine has none): that it is the one chosen is what holds everywhere.
TEST(SelectCentral, TheSystemCentralIsWindowsOwn) {
  rt::asio::io_context io;
  for (auto setting : {std::optional<std::string_view>{}, std::optional<std::string_view>{"system"}}) {
    auto central = from_setting(setting, io.get_executor());
    ASSERT_TRUE(central);
    EXPECT_NE(dynamic_cast<winrt::WinrtCentral*>(central->get()), nullptr);
  }
}
#else
// The central runs on the loop that asks it: the platform's opens its bus
// there.
rt::Task<std::size_t> adapter_count_of(std::optional<std::string_view> setting, rt::Executor ex) {
  auto central = from_setting(setting, ex);
  EXPECT_TRUE(central);
  if (!central) co_return 99;
  co_return co_await adapter_count(**central);
}

TEST(SelectCentral, WithoutBlueZTheSystemCentralListsNoAdapter) {
  // Point the platform central at a bus that does not exist, so the test
  // means the same on a machine that runs BlueZ.
  test::set_environment("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/spokewire-test-bus");
  for (auto setting : {std::optional<std::string_view>{}, std::optional<std::string_view>{"system"}}) {
    EXPECT_EQ(test::run([&](rt::Executor ex) { return adapter_count_of(setting, ex); }), 0u);
  }
}
#endif

TEST(SelectCentral, AVirtualWorldComesFromItsFile) {
  rt::asio::io_context io;
  const auto example = std::filesystem::path(SPOKEWIRE_SOURCE_DIR) / "examples/virtual-world.json";
  auto central = from_setting("virtual:" + example.string(), io.get_executor());
  ASSERT_TRUE(central) << central.error().chain();
  EXPECT_EQ(test::run([&](rt::Executor) { return adapter_count(**central); }), 1u);
}

TEST(SelectCentral, BadSettingsAreErrors) {
  rt::asio::io_context io;
  const struct {
    const char* setting;
    const char* error;
  } cases[] = {
      {"virtual:/nonexistent/world.json",
       "virtual world file '/nonexistent/world.json': cannot read: No such file or directory"},
      {"virtual:", "SPOKEWIRE_BLE='virtual:' is not 'system', 'virtual:PATH' or 'replay:PATH'"},
      {"bluez", "SPOKEWIRE_BLE='bluez' is not 'system', 'virtual:PATH' or 'replay:PATH'"},
      {"replay:", "SPOKEWIRE_BLE='replay:' is not 'system', 'virtual:PATH' or 'replay:PATH'"},
      {"replay:/nonexistent/ride.trace", "cannot read the trace /nonexistent/ride.trace"},
  };
  for (const auto& c : cases) {
    auto central = from_setting(c.setting, io.get_executor());
    ASSERT_FALSE(central) << c.setting;
    EXPECT_EQ(central.error().chain(), c.error);
  }
}

}  // namespace
}  // namespace central
