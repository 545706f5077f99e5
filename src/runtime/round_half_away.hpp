#pragma once
// The program's one rounding to the nearest integer, halves away from zero,
// exact for every float and double on every platform. mingw's std::round adds
// one half and floors, so 0.49999997f became 1 there; truncation and the
// remainder it leaves are both exact and need no maths library.
// Pure: the byte codecs include it too.

#include <concepts>
#include <limits>

namespace rt {

template <std::floating_point F>
constexpr F round_half_away(F value) noexcept {
  // From 2^(digits - 1) on every value is whole; NaN and infinities fail both
  // comparisons and come back as they are.
  constexpr F whole_from = static_cast<F>(1ULL << (std::numeric_limits<F>::digits - 1));
  if (!(value > -whole_from && value < whole_from)) return value;
  const F whole = static_cast<F>(static_cast<long long>(value));  // towards zero
  const F rest = value - whole;
  if (rest >= F(0.5)) return whole + F(1);
  if (rest <= F(-0.5)) return whole - F(1);
  return whole;
}

}  // namespace rt
