#pragma once
// A double in the shortest decimal digits that read back as the same value
// (ties to even, as std::to_chars finds them), laid out in plain decimal:
// every text the bridge writes shows its floats this way. Standard library
// only, so the game's protocol can use it in the fuzz build.

#include <array>
#include <charconv>
#include <cstddef>
#include <string>
#include <string_view>

namespace rt {

class ShortestDecimal {
 public:
  // `value` is finite.
  explicit ShortestDecimal(double value) {
    const auto written = std::to_chars(scientific_.data(), scientific_.data() + scientific_.size(), value,
                                       std::chars_format::scientific);
    const std::string_view text(scientific_.data(), static_cast<std::size_t>(written.ptr - scientific_.data()));
    const auto e = text.find('e');
    negative_ = text.front() == '-';
    for (const char c : text.substr(negative_ ? 1 : 0, e - (negative_ ? 1 : 0))) {
      if (c != '.') digits_[count_++] = c;
    }
    exponent_at_ = e;
    length_ = text.size();
    // to_chars writes the exponent's sign always.
    std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), written.ptr, exponent_);
  }

  bool negative() const { return negative_; }
  // The significant digits, the first one before the decimal point.
  std::string_view digits() const { return {digits_.data(), count_}; }
  // Where the decimal point goes: the power of ten of the first digit.
  int exponent() const { return exponent_; }
  // The exponent as to_chars writes it: "e+21", "e-07".
  std::string_view exponent_text() const {
    return {scientific_.data() + exponent_at_, length_ - exponent_at_};
  }

  // Never an exponent, always a point: 150.0, 0.001, -0.0, and 1e300 as a 1
  // with 300 zeros and ".0".
  void append_plain(std::string& out) const {
    const auto all = digits();
    if (negative_) out += '-';
    if (exponent_ < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent_ - 1), '0');
      out += all;
      return;
    }
    const auto integer_digits = static_cast<std::size_t>(exponent_) + 1;
    if (all.size() <= integer_digits) {
      out += all;
      out.append(integer_digits - all.size(), '0');
      out += ".0";
      return;
    }
    out += all.substr(0, integer_digits);
    out += '.';
    out += all.substr(integer_digits);
  }

 private:
  std::array<char, 32> scientific_{};
  std::array<char, 24> digits_{};
  std::size_t count_ = 0;
  int exponent_ = 0;
  std::size_t exponent_at_ = 0;
  std::size_t length_ = 0;
  bool negative_ = false;
};

}  // namespace rt
