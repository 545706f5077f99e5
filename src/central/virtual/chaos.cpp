#include "central/virtual/chaos.hpp"

#include <cstdio>

namespace central::virt {
namespace {

std::string hex_byte(std::uint8_t value) {
  char text[5];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

}  // namespace

std::string describe(const ChaosFault& fault) {
  switch (fault.choice.kind) {
    case ChaosKind::refused: return "next request answered " + hex_byte(fault.choice.result);
    case ChaosKind::unanswered: return "next request never answered";
    case ChaosKind::write_error: return "next control write fails";
    case ChaosKind::late_answer: return "next request answered " + std::to_string(fault.delay.count()) + " ms late";
    case ChaosKind::reset: return "reset";
    case ChaosKind::control_lost: return "control revoked";
    case ChaosKind::other_app_target: return "another app sets " + std::to_string(fault.watts) + " W";
  }
  return "unknown";
}

ChaosSchedule::ChaosSchedule(const Chaos& settings, std::vector<ChaosChoice> choices)
    : settings_(settings), choices_(std::move(choices)), random_(settings.seed) {}

// Modulo of a 64-bit draw: the bias is far below anything a ride can show,
// and unlike the standard distributions it is the same on every library.
std::uint64_t ChaosSchedule::below(std::uint64_t bound) { return bound == 0 ? 0 : random_() % bound; }

std::optional<ChaosFault> ChaosSchedule::next() {
  if (choices_.empty() || !(settings_.faults_per_min > 0.0)) return std::nullopt;
  // Gaps spread evenly up to twice the mean, so faults come in bursts and lulls.
  const auto mean_ms = static_cast<std::uint64_t>(60'000.0 / settings_.faults_per_min);
  at_ += std::chrono::milliseconds(1 + below(2 * mean_ms));
  if (settings_.until && at_ > *settings_.until) return std::nullopt;
  ChaosFault fault{at_, choices_[below(choices_.size())]};
  fault.watts = static_cast<std::int16_t>(50 + 5 * below(71));         // 50..400 W
  fault.delay = std::chrono::milliseconds(500 + below(3501));           // 0.5..4 s
  return fault;
}

}  // namespace central::virt
