#pragma once
// One target the game asked of the trainer, from the ask to what the game was
// told about it: the value as asked, the value fitted to what the trainer
// takes, the bytes that carry it and where it stands.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/asio.hpp"
#include "trainer/model/control_status.hpp"
#include "trainer/model/mode.hpp"

namespace trainer::ble {

struct TargetRecord {
  enum class State {
    due,          // to be written
    writing,      // its write is the procedure in progress
    held,         // the trainer answered it with success in this generation
    refused,      // the trainer will not take it as it stands: written again only when the game asks again
    yielded,      // another app keeps changing the trainer's target: left to it until the game asks again
    unsupported,  // the trainer offers no target of its kind
  };

  std::uint64_t epoch = 0;  // a new one for every different target the game asks
  Mode asked{};
  Mode fitted{};
  std::vector<std::uint8_t> bytes{};
  bool from_setup = true;  // the start-up mode, which the game never asked for
  State state = State::due;
  std::vector<std::string> told{};  // the reasons the game has heard for this target
  std::optional<rt::Clock::time_point> not_before{};  // a set-back or a re-ask waits until then
  bool setting_back = false;                         // due because another app changed the target
  bool taken_back = false;  // the game sent it again to take the trainer back from another app
  std::optional<rt::Clock::time_point> taken_over_told_at{};  // the game last heard another app keeps it
  bool contested = false;                            // another app changed the trainer's target from it
  bool failure_logged = false;                       // later failures are logged at debug level

  // Whether the game has heard `reason` for this target, noting that it now has.
  bool tell_once(const std::string& reason);
};

// The watts the trainer can take nearest to those asked: within its range,
// on its step, and within what the request can carry.
std::uint16_t fit_power(std::uint16_t watts, const std::optional<PowerRange>& range);

// What the trainer said it takes, where it said so.
struct TargetRanges {
  std::optional<PowerRange> power;
  std::optional<LevelRange> inclination;  // trainers hold simulated grades to it too
};

// `mode` as the trainer can take it.
Mode fit_mode(const Mode& mode, const TargetRanges& ranges);

// Whether a status echo can be the trainer's rounding of a target written to
// an internal step of its own.
bool rounds_as(const Mode& echo, const Mode& written, const TargetRanges& ranges);

// Whether a status echo can be the trainer's own reading of a target written:
// the same kind, rounded to an internal step of the trainer's or clamped to
// what it can do.
bool reads_as(const Mode& echo, const Mode& written, const TargetRanges& ranges);

// What the game reads: "erg 200 W", "grade 2.5 %".
std::string target_text(const Mode& mode);

}  // namespace trainer::ble
