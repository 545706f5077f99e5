#include "spokewire/protocol/json_text.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <ostream>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

namespace spokewire {
namespace {

std::string written(double value) {
  std::string out;
  append_float(out, value);
  return out;
}

// The same into a reused buffer: the sweep below writes millions.
const std::string& written_into(std::string& out, double value) {
  out.clear();
  append_float(out, value);
  return out;
}

TEST(FloatText, ShortestRoundTripWithADecimalPoint) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {90.0f, "90.0"},
      {72.5f, "72.5"},
      {85.3f, "85.30000305175781"},
      {0.0100011695f, "0.0100011695176363"},  // nlohmann: 0.010001169517636299
      {85.0000305f, "85.00003051757812"},     // a tie, to even (…8125 exactly)
      {-12.75f, "-12.75"},
      {1e-6, "0.000001"},
      {1.5e-7, "1.5e-07"},
      {1e-7, "1.0e-07"},
      {1e20, "100000000000000000000.0"},
      {5.7234372337219299e20, "572343723372193000000.0"},  // shortest digits, not every exact one
      {1e21, "1.0e+21"},
      {std::numeric_limits<float>::max(), "3.4028234663852886e+38"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(written(c.value), c.text) << c.text;
}

// The significant digits and the decimal exponent of a number text, so that
// plain and exponent forms of one value compare equal.
struct Decimal {
  bool negative = false;
  std::array<char, 32> digits{};
  std::size_t count = 0;
  int exponent = 0;  // value = 0.digits × 10^exponent
  bool operator==(const Decimal&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Decimal& d) {
  return os << (d.negative ? "-" : "") << "0." << std::string_view(d.digits.data(), d.count) << "e" << d.exponent;
}

Decimal decimal_of(std::string_view text) {
  Decimal d;
  if (text.starts_with('-')) {
    d.negative = true;
    text.remove_prefix(1);
  }
  const auto e = text.find('e');
  int exponent = 0;
  if (e != std::string_view::npos) {
    const auto power = text.substr(e + 1 + (text[e + 1] == '+' ? 1 : 0));
    std::from_chars(power.data(), power.data() + power.size(), exponent);
  }
  const auto mantissa = text.substr(0, e);
  const auto point = mantissa.find('.');
  exponent += static_cast<int>(point == std::string_view::npos ? mantissa.size() : point);
  for (const char c : mantissa) {
    if (c == '.') continue;
    if (d.count == 0 && c == '0') {
      --exponent;
      continue;
    }
    d.digits.at(d.count++) = c;
  }
  while (d.count > 0 && d.digits[d.count - 1] == '0') d.digits[--d.count] = 0;
  d.exponent = d.count == 0 ? 0 : exponent;
  return d;
}

// Compared with std::to_chars's shortest digits over a few million 32-bit
// values spread across what the bridge sends (cadence, speed, grade, weight)
// and beyond: the same digits, a decimal point, and an exact read-back.
TEST(FloatText, MatchesToCharsOverMillionsOfFloats) {
  std::uint64_t checked = 0;
  std::string buffer;
  auto check = [&checked, &buffer](float f) {
    const double value = f;
    const auto& text = written_into(buffer, value);
    char shortest[64];
    const auto end = std::to_chars(shortest, shortest + sizeof shortest, value, std::chars_format::scientific).ptr;
    ASSERT_EQ(decimal_of(text), decimal_of(std::string_view(shortest, end))) << text;
    ASSERT_NE(text.find('.'), std::string::npos) << text;
    ASSERT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
    ++checked;
  };
  struct Range {
    float low, high;
  };
  const Range ranges[] = {{0.0f, 250.0f}, {0.0f, 120.0f}, {-40.0f, 40.0f}, {20.0f, 300.0f}, {1e-6f, 1.0f}};
  constexpr std::uint32_t per_range = 400'000;
  for (const auto& r : ranges) {
    for (std::uint32_t k = 0; k < per_range; ++k) {
      // Evenly in value, so every exponent of the range gets its share.
      check(r.low + (r.high - r.low) * (static_cast<float>(k) / per_range));
    }
  }
  // Every float around values a ride is full of.
  for (float centre : {85.0f, 90.0f, 0.01f, 32.5f}) {
    auto bits = std::bit_cast<std::uint32_t>(centre);
    for (std::uint32_t d = 0; d < 50'000; ++d) {
      check(std::bit_cast<float>(bits + d));
      check(std::bit_cast<float>(bits - d));
    }
  }
  // And any finite float at all.
  std::mt19937 random(14);
  while (checked < 2'600'000) {
    const float f = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
    if (std::isfinite(f)) check(f);
  }
}

TEST(CompactJson, WritesObjectsInKeyOrderWithoutSpaces) {
  nlohmann::json value = nlohmann::json::object();
  value["t"] = "x";
  value["list"] = {1, -2, 2.5, nullptr, true, "s"};
  value["nested"] = {{"b", 0.1f}, {"a", nlohmann::json::object()}, {"c", nlohmann::json::array()}};
  value["name"] = std::string("a\"b\\c\n\x01\xFF");
  value["big"] = std::uint64_t{18446744073709551615u};
  EXPECT_EQ(compact_json(value),
            R"({"big":18446744073709551615,"list":[1,-2,2.5,null,true,"s"],)"
            R"("name":"a\"b\\c\n\u0001)" "\xEF\xBF\xBD" R"(",)"
            R"("nested":{"a":{},"b":0.10000000149011612,"c":[]},"t":"x"})");
}

}  // namespace
}  // namespace spokewire
