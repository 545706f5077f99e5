/*
 * Checks usable_adapters against a table: each Case pairs an adapter list with the expected
 * outcome, and outcome flattens success or failure into one string so the table can compare both.
 * Powered adapters are expected in the listed order. No adapters at all gives an empty success,
 * and when none is powered the error names the first adapter listed.
 */
#include "central/bluez/adapter_choice.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace central::bluez {
namespace {

struct Case {
  const char* what;
  std::vector<AdapterState> adapters;
  std::string expected;  // the chosen paths joined by spaces, or the error
};

std::string outcome(const std::vector<AdapterState>& adapters) {
  auto usable = usable_adapters(adapters);
  if (!usable) return usable.error().chain();
  std::string text;
  // Paths are joined by single spaces, so two adapters read as "first second".
  for (const auto& path : *usable) text += (text.empty() ? "" : " ") + path;
  return text;
}

TEST(AdapterChoice, ThePoweredAdaptersInPathOrderOrTheFirstNamedWhenNoneIsOn) {
  const std::vector<Case> cases{
      {"no adapter at all", {}, ""},
      {"one on", {{"/org/bluez/hci0", true}}, "/org/bluez/hci0"},
      {"one off", {{"/org/bluez/hci0", false}}, "Bluetooth adapter hci0 is powered off"},
      {"first off, second on", {{"/org/bluez/hci0", false}, {"/org/bluez/hci1", true}}, "/org/bluez/hci1"},
      {"both on", {{"/org/bluez/hci0", true}, {"/org/bluez/hci1", true}}, "/org/bluez/hci0 /org/bluez/hci1"},
      {"both off", {{"/org/bluez/hci0", false}, {"/org/bluez/hci1", false}}, "Bluetooth adapter hci0 is powered off"},
      {"second only, off", {{"/org/bluez/hci1", false}}, "Bluetooth adapter hci1 is powered off"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.adapters), c.expected) << c.what;
}

}  // namespace
}  // namespace central::bluez
