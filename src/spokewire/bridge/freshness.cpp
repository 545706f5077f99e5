#include "spokewire/bridge/freshness.hpp"

namespace spokewire {
namespace {

bool silent(const std::optional<rt::Clock::time_point>& heard_at, rt::Clock::time_point now) {
  return heard_at && now - *heard_at >= silent_source_after;
}

}  // namespace

StaleQuantities stale_quantities(const LastHeard& heard, rt::Clock::time_point now) {
  return {silent(heard.power, now), silent(heard.cadence, now), silent(heard.heart_rate, now),
          silent(heard.speed, now)};
}

}  // namespace spokewire
