#include "trainer/ble/text_case.hpp"

#include <gtest/gtest.h>

namespace trainer::ble {
namespace {

TEST(TextCase, UpperCasesBeyondAscii) {
  const struct {
    const char* text;
    const char* upper;
  } cases[] = {
      {"kickr core 1234", "KICKR CORE 1234"},
      {"straße", "STRASSE"},
      {"élan ÿ", "ÉLAN Ÿ"},
      {"ποδήλατο", "ΠΟΔΉΛΑΤΟ"},
      {"велотренажёр", "ВЕЛОТРЕНАЖЁР"},
      {"ｋｉｃｋｒ", "ＫＩＣＫＲ"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_upper(c.text), c.upper) << c.text;
}

TEST(TextCase, LowerCasesBeyondAscii) {
  const struct {
    const char* text;
    const char* lower;
  } cases[] = {
      {"AA:BB:CC:DD:EE:FF", "aa:bb:cc:dd:ee:ff"},
      {"ÉLAN Ÿ", "élan ÿ"},
      {"İZMIR", "i̇zmir"},
      {"ΟΔΟΣ ΣΟΦΟΣ", "οδος σοφος"},  // a sigma that ends a word takes its final form
      {"ΣΑ Σ", "σα σ"},
      {"ВЕЛОТРЕНАЖЁР", "велотренажёр"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower(c.text), c.lower) << c.text;
}

TEST(TextCase, InvalidUtf8PassesThroughUnchanged) {
  const std::string broken = "ab\xC3(\xFF\xE2\x82";
  EXPECT_EQ(to_upper(broken), "AB\xC3(\xFF\xE2\x82");
  EXPECT_EQ(to_lower("\xC0\xAF" "A"), "\xC0\xAF" "a");  // an overlong form is not decoded
}

}  // namespace
}  // namespace trainer::ble
