#pragma once
// The one float-to-integer conversion of the program: round to nearest with
// halves away from zero, then saturate at the target type's range; NaN gives 0.
// Nothing ever wraps, so a wild value can never turn into a wrong target.

#include <cmath>
#include <concepts>
#include <limits>
#include <utility>

#include "runtime/round_half_away.hpp"

namespace trainer::codec {

template <std::integral To, std::floating_point From>
constexpr To round_saturate(From value) noexcept {
  if (std::isnan(value)) return To{0};
  const From rounded = rt::round_half_away(value);
  constexpr auto lo = std::numeric_limits<To>::min();
  constexpr auto hi = std::numeric_limits<To>::max();
  if (rounded <= static_cast<From>(lo)) return lo;
  // hi may not be representable exactly (e.g. int32 max in float rounds up),
  // so compare with >= against the converted bound.
  if (rounded >= static_cast<From>(hi)) return hi;
  return static_cast<To>(rounded);
}

// Saturating integer narrowing, for clamps such as "min(watts, 32767)".
template <std::integral To, std::integral From>
constexpr To saturate(From value) noexcept {
  if (std::cmp_less(value, std::numeric_limits<To>::min())) return std::numeric_limits<To>::min();
  if (std::cmp_greater(value, std::numeric_limits<To>::max())) return std::numeric_limits<To>::max();
  return static_cast<To>(value);
}

}  // namespace trainer::codec
