#pragma once
// Control faults at random times, for a virtual trainer that makes control as
// hard as a bad day does: refused and lost requests, failed writes, late
// answers, resets, control taken away and another app's targets. The times
// and the faults are drawn from the world file's seed with a generator of
// our own, so a seed gives the same ride on every run and every platform.

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "central/virtual/world_description.hpp"

namespace central::virt {

enum class ChaosKind {
  refused,           // the next control-point request is answered with `result`
  unanswered,        // the next request is taken but never carried out nor answered
  write_error,       // the next control-point write fails at the ATT level
  late_answer,       // the next request is answered `delay` late
  reset,             // the trainer resets itself
  control_lost,      // the trainer takes control away
  other_app_target,  // another app sets `watts`
};

// One kind a trainer can suffer; `result` for refusals.
struct ChaosChoice {
  ChaosKind kind;
  std::uint8_t result = 0;
  friend bool operator==(const ChaosChoice&, const ChaosChoice&) = default;
};

struct ChaosFault {
  std::chrono::nanoseconds at{0};  // from the start of the link
  ChaosChoice choice;
  std::int16_t watts = 0;             // other_app_target
  std::chrono::milliseconds delay{0};  // late_answer
  friend bool operator==(const ChaosFault&, const ChaosFault&) = default;
};

// What the log says of a fault, e.g. "next request answered 0x03".
std::string describe(const ChaosFault& fault);

// The faults of one link, in time order, until the chaos ends.
class ChaosSchedule {
 public:
  ChaosSchedule(const Chaos& settings, std::vector<ChaosChoice> choices);

  std::optional<ChaosFault> next();

 private:
  std::uint64_t below(std::uint64_t bound);

  Chaos settings_;
  std::vector<ChaosChoice> choices_;
  std::mt19937_64 random_;  // its sequence is fixed by the standard; the draws below use it alone
  std::chrono::nanoseconds at_{0};
};

}  // namespace central::virt
