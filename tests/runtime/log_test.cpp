#include "runtime/error.hpp"
#include "runtime/log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "runtime/escaped_text.hpp"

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

std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// A field quotes at most 200 characters of its value (the cut mark tells the
// whole length); a formatted field has cut its own texts.
TEST(LogEvent, AFieldQuotesAtMostTwoHundredCharacters) {
  test::LogCapture log;
  rt::log::warn(rt::log::spokewire, "bad message", {{"text", repeated("\xC3\xA9", 300)}});
  rt::log::warn(rt::log::spokewire, "sources",
                {rt::log::Field::formatted("sources", "S { p: " + rt::quoted(std::string(1000, '\n')) + " }")});
  ASSERT_EQ(log.events().size(), 2u);
  EXPECT_EQ(log.events()[0].line, "bad message text=" + repeated("\xC3\xA9", 200) + "\xE2\x80\xA6 (600 bytes)");
  EXPECT_EQ(log.events()[1].line, "sources sources=S { p: \"" + repeated("\\n", 200) + "\"\xE2\x80\xA6 (1000 bytes) }");
}

// The line as a whole, time, level and target included, stays within 4 KiB,
// cut at a character's start.
TEST(LogEvent, NoLineExceedsFourKilobytes) {
  test::LogCapture log;
  const std::string_view longest_prefix = "2026-12-17T05:01:02.345678Z ERROR trainer::virtual: ";
  rt::log::warn(rt::log::spokewire, "m: " + std::string(9000, 'x'));
  rt::log::warn(rt::log::spokewire, "m: " + repeated("\xC3\xA9", 3000));
  ASSERT_EQ(log.events().size(), 2u);
  for (const auto& [event, mark] : {std::pair{log.events()[0], std::string("\xE2\x80\xA6 (9003 bytes)")},
                                    std::pair{log.events()[1], std::string("\xE2\x80\xA6 (6003 bytes)")}}) {
    EXPECT_LE(longest_prefix.size() + event.line.size(), 4096u);
    EXPECT_GT(event.line.size(), 3900u);
    ASSERT_TRUE(event.line.ends_with(mark)) << event.line.substr(3900);
  }
  const auto& accented = log.events()[1].line;
  EXPECT_EQ((accented.size() - std::string_view("\xE2\x80\xA6 (6003 bytes)").size() - 3) % 2, 0u);  // no half letter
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
