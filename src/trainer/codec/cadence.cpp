#include "trainer/codec/cadence.hpp"

namespace trainer::codec::cadence {
namespace {

// Sensors repeat the last pair while the cranks stand still; after this long
// without a new event the rider has stopped pedalling.
constexpr auto stale_after = std::chrono::milliseconds(2500);
// Nobody pedals this fast: such a value comes from a burst of counts or a
// corrupt pair.
constexpr float max_plausible_rpm = 250.0f;
constexpr float seconds_per_tick = 0.0009765625f;  // 1/1024 s

}  // namespace

float CadenceCalc::update(std::uint16_t revolutions, std::uint16_t event_time,
                          Clock::time_point now) {
  if (last_) {
    if (revolutions == last_->revolutions || event_time == last_->event_time) {
      last_ = CrankPair{revolutions, event_time};
      return current(now);
    }
    // After a stop the difference spans the whole pause (or more than one
    // wrap of the event time): this pair starts the count afresh.
    const bool stopped = !last_event_at_ || now - *last_event_at_ >= stale_after;
    // Both counters wrap at 65536, so the unsigned 16-bit difference is the
    // count even across a wrap.
    const auto dr = static_cast<std::uint16_t>(revolutions - last_->revolutions);
    const auto dt = static_cast<std::uint16_t>(event_time - last_->event_time);
    const float minutes = static_cast<float>(dt) * seconds_per_tick / 60.0f;
    const float candidate = static_cast<float>(dr) / minutes;
    if (stopped) {
      rpm_ = 0.0f;
    } else if (candidate < max_plausible_rpm) {
      rpm_ = candidate;
    }
  }
  last_event_at_ = now;
  last_ = CrankPair{revolutions, event_time};
  return current(now);
}

float CadenceCalc::current(Clock::time_point now) const {
  if (!last_event_at_) return 0.0f;
  // An instant later than now counts as no time at all.
  const auto elapsed = now > *last_event_at_ ? now - *last_event_at_ : Clock::duration::zero();
  return elapsed < stale_after ? rpm_ : 0.0f;
}

}  // namespace trainer::codec::cadence
