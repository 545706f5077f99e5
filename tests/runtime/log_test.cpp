#include "runtime/error.hpp"
#include "runtime/log.hpp"

#include <gtest/gtest.h>

#include "support/log_capture.hpp"

namespace {

using rt::log::Level;

struct FilterCase {
  const char* filter;
  const char* target;
  Level expected;
};

TEST(LogFilter, DirectivesPickTheMostSpecificTargetAndBadTextsFallBackToInfo) {
  const FilterCase cases[] = {
      {"info", "spokewire", Level::info},
      {"debug", "trainer::ble", Level::debug},
      {"info,trainer::ble=debug", "trainer::ble", Level::debug},
      {"info,trainer::ble=debug", "trainer::sensor", Level::info},
      {"warn,trainer=debug", "trainer::sensor", Level::debug},
      {"trainer=debug,trainer::ble=error", "trainer::ble", Level::err},
      {"WARN", "spokewire", Level::warn},
      {"trainer::ble=debug", "spokewire", Level::off},  // a filter naming only others silences the rest
  };
  for (const auto& c : cases) {
    auto parsed = rt::log::parse_filter(c.filter);
    ASSERT_TRUE(parsed) << c.filter;
    EXPECT_EQ(rt::log::level_for(*parsed, c.target), c.expected) << c.filter << " / " << c.target;
  }
  for (const char* bad : {"", "loud", "info,trainer::ble=chatty", "=debug", ","}) {
    EXPECT_FALSE(rt::log::parse_filter(bad)) << bad;
  }
}

TEST(LogEvent, MessageAndFieldValuesAreEscapedSoOneEventIsOneLine) {
  test::LogCapture log;
  rt::log::warn(rt::log::spokewire, "connect failed: 'k\r\n2026-01-01T00:00:00Z ERROR spokewire: forged'",
                {{"device", "x\ny\x1b[2J"}, rt::log::Field::formatted("sources", R"(S { p: "a\"b" })" "\n")});
  ASSERT_EQ(log.events().size(), 1u);
  EXPECT_EQ(log.events()[0].line,
            R"(connect failed: 'k\r\n2026-01-01T00:00:00Z ERROR spokewire: forged' device=x\ny\u{1b}[2J )"
            R"(sources=S { p: "a\"b" }\n)");
}

TEST(ErrorChain, JoinsMessagesOutermostFirst) {
  const rt::Error platform("org.bluez.Error.Failed: le-connection-abort-by-local");
  const auto wrapped = platform.context("connect failed");
  EXPECT_EQ(wrapped.message(), "connect failed");
  EXPECT_EQ(wrapped.chain(), "connect failed: org.bluez.Error.Failed: le-connection-abort-by-local");
  EXPECT_EQ(wrapped.context("sensor HR1").chain(),
            "sensor HR1: connect failed: org.bluez.Error.Failed: le-connection-abort-by-local");
  EXPECT_EQ(platform.chain(), platform.message());
}

}  // namespace
