#include "spokewire/protocol/json_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/random_text.hpp"

namespace spokewire {
namespace {

TEST(JsonWriter, CommasAndNestingWithoutSpaces) {
  JsonWriter json(0);
  json.begin_object()
      .key("big").integer(std::numeric_limits<std::int64_t>::min())
      .key("list").begin_array().integer(1).integer(-2).number(2.5).null().boolean(true).text("s").end_array()
      .key("name").text("a\"b\\c\n\x01\xFF")
      .key("nested").begin_object()
          .key("a").begin_object().end_object()
          .key("b").number(0.1f)
          .key("c").begin_array().end_array()
          .key("d").begin_array().begin_object().end_object().begin_array().end_array().boolean(false).end_array()
      .end_object()
      .key("t").text("x")
      .end_object();
  EXPECT_EQ(std::move(json).take(),
            R"({"big":-9223372036854775808,"list":[1,-2,2.5,null,true,"s"],)"
            R"("name":"a\"b\\c\n\u0001)" "\xEF\xBF\xBD" R"(",)"
            R"("nested":{"a":{},"b":0.10000000149011612,"c":[],"d":[{},[],false]},"t":"x"})");
}

std::string json_string(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

// Integers of every width are written as they are: the largest unsigned one
// is not read as -1.
TEST(JsonWriter, IntegersOfEveryWidthAsTheyAre) {
  auto text = spokewire::JsonWriter(64)
                  .begin_array()
                  .integer(std::numeric_limits<std::uint64_t>::max())
                  .integer(std::numeric_limits<std::int64_t>::min())
                  .integer(std::uint16_t{65535})
                  .integer(-1)
                  .end_array();
  EXPECT_EQ(std::move(text).take(), "[18446744073709551615,-9223372036854775808,65535,-1]");
}

TEST(JsonString, EscapesAndReplacements) {
  struct Case {
    std::string_view text;
    std::string_view written;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"KICKR CORE 1234", R"("KICKR CORE 1234")"},
      {"\"\\/", R"("\"\\/")"},
      {std::string_view("\0\x01\x1F", 3), R"("\u0000\u0001\u001f")"},
      {"\b\f\n\r\t\v", R"("\b\f\n\r\t\u000b")"},
      {"\x7F", "\"\x7F\""},
      {"V\xC3\xA9lo \xE2\x9C\x93 \xF0\x9F\x9A\xB2", "\"V\xC3\xA9lo \xE2\x9C\x93 \xF0\x9F\x9A\xB2\""},
      // Each broken sequence is one U+FFFD as far as it could have been a
      // character; the byte that broke it is read again.
      {"HR\xFF\xFE", "\"HR\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xC3", "\"\xEF\xBF\xBD\""},
      {"\xF0\x9F\x9A", "\"\xEF\xBF\xBD\""},
      {"\xF0\x9F\x9A" "a", "\"\xEF\xBF\xBD" "a\""},
      {"\xE2\x9C\"", "\"\xEF\xBF\xBD\\\"\""},
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},               // overlong
      {"\xE0\x80\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // overlong
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // surrogate
      {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // past U+10FFFF
      {"\x80z", "\"\xEF\xBF\xBDz\""},
  };
  for (const auto& c : cases) EXPECT_EQ(json_string(c.text), c.written) << c.written;
}

// The texts the bridge wrote with nlohmann before: the same bytes for any
// input, broken UTF-8 included.
TEST(JsonString, SameBytesAsNlohmannForRandomTexts) {
  std::mt19937 random(20);
  for (int k = 0; k < 200'000; ++k) {
    const std::string text = test::random_text(random);
    const std::string expected =
        nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    ASSERT_EQ(json_string(text), expected) << testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace spokewire
