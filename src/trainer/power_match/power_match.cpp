#include "trainer/power_match/power_match.hpp"

#include <algorithm>

#include "trainer/codec/round_saturate.hpp"

namespace trainer::power_match {
namespace {

constexpr auto max_sample_age = std::chrono::seconds(5);
constexpr std::chrono::seconds::rep window_whole_seconds = 4;
// Below this the rider is coasting and the meter says nothing about the
// trainer's calibration.
constexpr float min_mean_w = 30.0f;
constexpr float min_scale = 0.85f;
constexpr float max_scale = 1.15f;

// An instant later than now counts as no time at all.
PowerMatch::Clock::duration age(PowerMatch::Clock::time_point then,
                                PowerMatch::Clock::time_point now) {
  return now > then ? now - then : PowerMatch::Clock::duration::zero();
}

}  // namespace

void PowerMatch::reset() {
  std::deque<Sample>{}.swap(samples_);  // releases the storage, not just the elements
  window_start_.reset();
  tracked_w_.reset();
  scale_ = 1.0f;
}

std::uint16_t PowerMatch::update(std::uint16_t target_w, std::int16_t meter_w, bool valid,
                                 Clock::time_point now) {
  if (valid && tracked_w_ == target_w) {
    if (!window_start_) window_start_ = now;
    samples_.emplace_back(now, static_cast<float>(meter_w));
    while (age(samples_.front().first, now) > max_sample_age) samples_.pop_front();
    const auto open_for =
        std::chrono::duration_cast<std::chrono::seconds>(age(*window_start_, now));
    if (open_for.count() >= window_whole_seconds) close_window(target_w);
  } else {
    tracked_w_ = target_w;
    discard_window();
  }
  return corrected(target_w);
}

std::int32_t PowerMatch::adjust_w() const {
  if (!tracked_w_) return 0;
  return std::int32_t{corrected(*tracked_w_)} - std::int32_t{*tracked_w_};
}

void PowerMatch::close_window(std::uint16_t target_w) {
  float sum = 0.0f;
  for (const auto& sample : samples_) sum += sample.second;
  const float mean = sum / static_cast<float>(samples_.size());
  if (target_w != 0 && mean >= min_mean_w) {
    // Move halfway towards the ratio; single precision, step by step.
    float r = static_cast<float>(target_w) / mean;
    r = r - 1.0f;
    r = r * 0.5f;
    r = r + 1.0f;
    r = r * scale_;
    scale_ = std::clamp(r, min_scale, max_scale);
  }
  discard_window();
}

void PowerMatch::discard_window() {
  samples_.clear();
  window_start_.reset();
}

std::uint16_t PowerMatch::corrected(std::uint16_t target_w) const {
  return codec::round_saturate<std::uint16_t>(static_cast<float>(target_w) * scale_);
}

}  // namespace trainer::power_match
