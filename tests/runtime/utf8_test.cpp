#include "runtime/utf8.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct Case {
  const char* bytes;
  std::optional<char32_t> code_point;
  std::size_t length;
};

// Each sequence's first step: a code point and its length, or the longest
// valid beginning that a reader takes as one bad unit.
TEST(Utf8, DecodesTheStrictFormAndMeasuresWhatIsNot) {
  const Case cases[] = {
      {"A", U'A', 1},
      {"\xC3\xA9", U'\u00E9', 2},
      {"\xE2\x82\xAC", U'\u20AC', 3},
      {"\xF0\x9F\x9A\xB4", U'\U0001F6B4', 4},
      {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4},
      {"\xC0\x80", std::nullopt, 1},          // overlong
      {"\xE0\x80\x80", std::nullopt, 1},      // overlong
      {"\xED\xA0\x80", std::nullopt, 1},      // surrogate
      {"\xF4\x90\x80\x80", std::nullopt, 1},  // past U+10FFFF
      {"\xFF", std::nullopt, 1},
      {"\x80", std::nullopt, 1},              // continuation without a lead
      {"\xC3" "A", std::nullopt, 1},
      {"\xE2\x82", std::nullopt, 2},          // cut short
      {"\xF0\x9F\x9A" "A", std::nullopt, 3},
  };
  for (const auto& c : cases) {
    const auto step = rt::utf8::decode(c.bytes);
    EXPECT_EQ(step.code_point, c.code_point) << c.bytes;
    EXPECT_EQ(step.length, c.length) << c.bytes;
  }
}

TEST(Utf8, EncodesWhatItDecodes) {
  for (const char32_t code_point : {U'\0', U'\u007F', U'\u0080', U'\u07FF', U'\u0800', U'\uFFFF', U'\U00010000',
                                    U'\U0010FFFF'}) {
    std::string text;
    rt::utf8::append(text, code_point);
    const auto step = rt::utf8::decode(text);
    EXPECT_EQ(step.code_point, code_point);
    EXPECT_EQ(step.length, text.size());
    EXPECT_TRUE(rt::utf8::valid(text));
  }
  EXPECT_FALSE(rt::utf8::valid("ok \xED\xA0\x80"));
}

}  // namespace
