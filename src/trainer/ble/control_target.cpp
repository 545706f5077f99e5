#include "trainer/ble/control_target.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <variant>

#include "runtime/round_half_away.hpp"
#include "runtime/text.hpp"

namespace trainer::ble {

bool TargetRecord::tell_once(const std::string& reason) {
  if (std::find(told.begin(), told.end(), reason) != told.end()) return false;
  told.push_back(reason);
  return true;
}

std::uint16_t fit_power(std::uint16_t watts, const std::optional<PowerRange>& range) {
  // FTMS carries a signed 16-bit target.
  constexpr int largest = 32767;
  const int asked = std::min<int>(watts, largest);
  if (!range || range->min_w > range->max_w) return static_cast<std::uint16_t>(asked);
  const int min = std::max<int>(range->min_w, 0);
  const int max = std::max<int>(range->max_w, min);
  const int step = std::max<int>(range->step_w, 1);
  const int clamped = std::clamp(asked, min, max);
  int fitted = min + static_cast<int>(rt::round_half_away(static_cast<double>(clamped - min) / step)) * step;
  if (fitted > max) fitted -= step;
  return static_cast<std::uint16_t>(std::max(fitted, min));
}

Mode fit_mode(const Mode& mode, const TargetRanges& ranges) {
  if (const auto* erg = std::get_if<Erg>(&mode)) return Erg{fit_power(erg->watts, ranges.power)};
  const auto& range = ranges.inclination;
  const float grade = std::get<Sim>(mode).grade_pct;
  if (!range || !(range->min <= range->max) || !std::isfinite(grade)) return mode;
  return Sim{std::clamp(grade, range->min, range->max)};
}

namespace {

// Trainers step their targets by up to 10 W and 0.5 %.
constexpr int power_rounding_w = 10;
constexpr float grade_rounding_pct = 0.5f;

int power_step(const TargetRanges& ranges) {
  return ranges.power ? std::max<int>(ranges.power->step_w, power_rounding_w) : power_rounding_w;
}

}  // namespace

bool rounds_as(const Mode& echo, const Mode& written, const TargetRanges& ranges) {
  if (echo.index() != written.index()) return false;
  if (const auto* erg = std::get_if<Erg>(&written)) {
    return std::abs(std::get<Erg>(echo).watts - erg->watts) <= power_step(ranges);
  }
  return std::fabs(std::get<Sim>(echo).grade_pct - std::get<Sim>(written).grade_pct) <= grade_rounding_pct;
}

bool reads_as(const Mode& echo, const Mode& written, const TargetRanges& ranges) {
  // A trainer that did not say its range clamps to limits of its own: a
  // minimum below 100 W, a maximum anywhere (small bikes top out at a few
  // hundred watts), a grade limit beyond 5 % either way.
  constexpr int lowest_minimum_w = 100;
  constexpr float steepest_limit_pct = 5.0f;
  if (echo.index() != written.index()) return false;
  if (rounds_as(echo, written, ranges)) return true;
  if (const auto* erg = std::get_if<Erg>(&written)) {
    const int asked = erg->watts;
    const int read = std::get<Erg>(echo).watts;
    const auto& range = ranges.power;
    // Clamped to the range it said: only a value written beyond it reads as its bound.
    if (range) return (read == range->min_w && asked < read) || (read == range->max_w && asked > read);
    return (read > asked && read <= lowest_minimum_w) || read < asked;
  }
  const float asked = std::get<Sim>(written).grade_pct;
  const float read = std::get<Sim>(echo).grade_pct;
  if (ranges.inclination) return false;  // the grade written was within it
  return std::fabs(read) >= steepest_limit_pct && std::fabs(read) < std::fabs(asked) && (read > 0) == (asked > 0);
}

std::string target_text(const Mode& mode) {
  if (const auto* erg = std::get_if<Erg>(&mode)) return "erg " + std::to_string(erg->watts) + " W";
  auto grade = float_text(std::get<Sim>(mode).grade_pct);
  if (grade.ends_with(".0")) grade.resize(grade.size() - 2);
  return "grade " + grade + " %";
}

}  // namespace trainer::ble
