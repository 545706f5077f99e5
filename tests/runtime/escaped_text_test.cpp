#include "runtime/escaped_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
  std::string text;
  std::string escaped;
};

TEST(EscapedText, ControlsQuotesAndBadUtf8NeverReachTheLineAsTheyAre) {
  using namespace std::string_literals;
  const Case cases[] = {
      {"KICKR CORE 1234", "KICKR CORE 1234"},
      {"a\nb", "a\\nb"},
      {"a\r\n2026-12-17T00:00:00Z ERROR spokewire: forged", "a\\r\\n2026-12-17T00:00:00Z ERROR spokewire: forged"},
      {"tab\there", "tab\\there"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"C:\\path", "C:\\\\path"},
      {"\x1b[2Jc", "\\u{1b}[2Jc"},
      {"nul\0end"s, "nul\\u{0}end"},
      {"\x01\x1f\x7f", "\\u{1}\\u{1f}\\u{7f}"},
      {"\xC2\x80 \xC2\x9B \xC2\x9F", "\\u{80} \\u{9b} \\u{9f}"},      // C1 controls
      {"\xC2\xA0 caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x9A\xB4", "\xC2\xA0 caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x9A\xB4"},
      {"\xFF", "\xEF\xBF\xBD"},                                        // never valid
      {"a\x80z", "a\xEF\xBF\xBDz"},                                    // stray continuation byte
      {"\xC3", "\xEF\xBF\xBD"},                                        // cut short at the end
      {"\xE2\x82z", "\xEF\xBF\xBDz"},                                  // cut short: one replacement
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                        // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},        // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"\xE2\x0A", "\xEF\xBF\xBD\\n"},                                 // a newline is never swallowed
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rt::escaped(c.text), c.escaped) << c.text;
    EXPECT_EQ(rt::quoted(c.text), "\"" + c.escaped + "\"") << c.text;
  }
}

TEST(EscapedText, ControlsOnlyKeepsAnEarlierFormattersQuotesAndBackslashes) {
  EXPECT_EQ(rt::escaped_controls(R"(Sources { power: "a\nb" })"), R"(Sources { power: "a\nb" })");
  EXPECT_EQ(rt::escaped_controls("x\ny\x1b\xFF"), "x\\ny\\u{1b}\xEF\xBF\xBD");
}

}  // namespace
