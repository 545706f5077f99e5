#include "spokewire/protocol/value_text.hpp"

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
#include <string_view>

namespace spokewire {
namespace {

std::string written(double value) {
  std::string out;
  append_shortest_float(out, value);
  return out;
}

// The same into a reused buffer: the sweep below writes millions.
const std::string& written_into(std::string& out, double value) {
  out.clear();
  append_shortest_float(out, value);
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

// The layout as it was first written, simply and with its own buffers: the
// faster one must write the same bytes for every double.
std::string earlier_layout(double value) {
  if (!std::isfinite(value)) return "null";
  std::array<char, 32> buffer{};
  const auto written =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
  const std::string scientific(buffer.data(), written.ptr);
  const auto e = scientific.find('e');
  const int exponent = std::stoi(scientific.substr(e + 1));
  const bool negative = scientific.front() == '-';
  std::string digits;
  for (const char c : scientific.substr(negative ? 1 : 0, e - (negative ? 1 : 0))) {
    if (c != '.') digits += c;
  }
  const double magnitude = std::fabs(value);
  std::string out = negative ? "-" : "";
  if (magnitude != 0.0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
    return out + digits.front() + "." + (digits.size() > 1 ? digits.substr(1) : "0") + scientific.substr(e);
  }
  if (exponent < 0) return out + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  const auto integer_digits = static_cast<std::size_t>(exponent) + 1;
  if (digits.size() <= integer_digits) return out + digits + std::string(integer_digits - digits.size(), '0') + ".0";
  return out + digits.substr(0, integer_digits) + "." + digits.substr(integer_digits);
}

// Any 64-bit pattern, widened floats, and every double within a few thousand
// steps of each power of ten where the layout changes or a digit is added.
TEST(FloatText, SameBytesAsTheEarlierLayoutForMillionsOfDoubles) {
  std::string buffer;
  auto check = [&](double value) {
    ASSERT_EQ(written_into(buffer, value), earlier_layout(value)) << std::bit_cast<std::uint64_t>(value);
  };
  std::mt19937_64 random(20);
  for (int k = 0; k < 500'000; ++k) check(std::bit_cast<double>(random()));
  for (int k = 0; k < 500'000; ++k) check(std::bit_cast<float>(static_cast<std::uint32_t>(random())));
  for (int power = -9; power <= 23; ++power) {
    const auto centre = std::bit_cast<std::uint64_t>(std::pow(10.0, power));
    for (std::uint64_t d = 0; d < 2'000; ++d) {
      check(std::bit_cast<double>(centre + d));
      check(-std::bit_cast<double>(centre - d));
    }
  }
  for (const double special : {0.0, -0.0, std::numeric_limits<double>::denorm_min(),
                               std::numeric_limits<double>::min(), std::numeric_limits<double>::max(),
                               std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    check(special);
    check(-special);
  }
}

}  // namespace
}  // namespace spokewire
