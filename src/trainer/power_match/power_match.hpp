#pragma once
// Corrects the ERG target so that an external power meter, not the trainer's
// own sensor, reads the requested watts. Meter readings are collected over
// windows of about 4 s; each window nudges a multiplicative factor halfway
// towards requested / measured, within +-15 %.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

namespace trainer::power_match {

class PowerMatch {
 public:
  using Clock = std::chrono::steady_clock;

  // Forgets the window, the tracked target and the learned factor.
  void reset();

  // Feeds one meter reading taken at `now` and returns the corrected target.
  // An invalid reading or a new target discards the current window, but the
  // learned factor carries over to the new target.
  std::uint16_t update(std::uint16_t target_w, std::int16_t meter_w, bool valid,
                       Clock::time_point now);

  // Corrected minus requested watts for the tracked target; 0 when none.
  std::int32_t adjust_w() const;

 private:
  void close_window(std::uint16_t target_w);
  void discard_window();
  std::uint16_t corrected(std::uint16_t target_w) const;

  using Sample = std::pair<Clock::time_point, float>;  // when, meter watts

  std::deque<Sample> samples_;  // oldest first
  std::optional<Clock::time_point> window_start_;
  std::optional<std::uint16_t> tracked_w_;
  float scale_ = 1.0f;
};

}  // namespace trainer::power_match
