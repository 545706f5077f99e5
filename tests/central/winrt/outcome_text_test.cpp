#include "central/winrt/outcome_text.hpp"

#include <gtest/gtest.h>

namespace central::winrt {
namespace {

TEST(WinrtOutcomeText, HresultsInWordsAndTheRestByNumber) {
  const std::vector<std::pair<std::uint32_t, std::string>> cases{
      {0x80070005, "access denied"},
      {0x8007048F, "device not connected"},
      {0x80040154, "Windows Bluetooth is not available (class not registered)"},
      {0x80650003, "protocol error: write not permitted (ATT 0x03)"},
      {0x806500FE, "protocol error: procedure already in progress (ATT 0xFE)"},
      {0x80650042, "protocol error: ATT error (ATT 0x42)"},
      {0x80004005, "Windows error 0x80004005"},
  };
  for (const auto& [hresult, text] : cases) EXPECT_EQ(hresult_text(hresult), text);
}

TEST(WinrtOutcomeText, RadioStatesAndGattStatuses) {
  EXPECT_EQ(radio_problem(RadioState::off)->message(), "Bluetooth adapter is powered off");
  EXPECT_FALSE(radio_problem(RadioState::on));
  EXPECT_FALSE(gatt_problem({}));
  EXPECT_EQ(gatt_problem({GattStatus::Code::protocol_error, 0x9F})->message(),
            "protocol error: application error (ATT 0x9F)");
}

TEST(WinrtOutcomeText, WhyWindowsStoppedAWatcher) {
  EXPECT_EQ(bluetooth_error_text(1), "radio not available");
  EXPECT_EQ(bluetooth_error_text(7), "disabled by user");
  EXPECT_EQ(bluetooth_error_text(42), "Bluetooth error 42");
  EXPECT_EQ(bluetooth_error_text(-1), "Bluetooth error -1");
}

TEST(WinrtOutcomeText, AddressesAsSixUpperCaseBytesMostSignificantFirst) {
  EXPECT_EQ(address_text(0xC4DE11223344), "C4:DE:11:22:33:44");
  EXPECT_EQ(address_text(0x00000000000A), "00:00:00:00:00:0A");
}

}  // namespace
}  // namespace central::winrt
