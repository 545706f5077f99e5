#pragma once
// What the bridge does when a step of trainer control fails, and what the
// game hears of it: one table, looked up by the control session and printed
// in the game developers' protocol document.
//
// The steps a trainer is taken through: control (FTMS Request Control, Wahoo
// unlock), start (FTMS Start or Resume), arm (Wahoo simulation mode with the
// rider's weight) and target (ERG power or grade). The trainer's status
// (reset, control lost, another app's target) can come at any step.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace trainer::ble {

enum class ControlStep { control, start, arm, target };

enum class ControlOutcome {
  success,
  not_supported,      // FTMS result 0x02
  invalid_parameter,  // FTMS result 0x03
  operation_failed,   // FTMS result 0x04
  not_permitted,      // FTMS result 0x05: the trainer no longer counts the bridge as its controller
  wahoo_failure,      // a Wahoo answer other than success
  write_error,        // the write itself failed or was never acknowledged
  no_answer,          // written, but the trainer did not answer in time
  wahoo_silent,       // a Wahoo trainer did not answer: locked again (it ignores requests then)
  status_reset,       // Fitness Machine Status: the trainer restarted
  status_control_lost,
  other_app_target,   // Fitness Machine Status: a target the bridge did not write
};

enum class ControlReaction {
  go_on,          // the step is done
  counts_as_done, // trainers exist that do not implement the step
  retry,          // again after 1, 2, 4, then every 5 s while it fails in a row
  refuse_target,  // not written again until the game asks for another target
  regain_control, // ask for control again; losses in a row back off like failures
  set_back,       // write the game's target again, at most every 5 s; after the third
                  // take-over within 60 s leave it to the other app
};

enum class GameHears {
  nothing,
  at_once,            // once for this target and reason
  after_third,        // once for this target and reason, at the third failure in a row
  refusal_once,       // "refused control", once for this target
  after_third_takeover,
};

struct ControlPolicy {
  ControlReaction reaction;
  GameHears game_hears;
};

struct ControlPolicyRow {
  std::optional<ControlStep> step;  // none: whatever step the trainer is at
  ControlOutcome outcome;
  ControlPolicy policy;
};

// The whole table, for documentation and tests.
std::span<const ControlPolicyRow> control_policy_table();

// The row for this step and outcome; a trainer's status is looked up
// without a step.
ControlPolicy control_policy(ControlStep step, ControlOutcome outcome);

// The outcome of an FTMS result code other than success.
ControlOutcome ftms_outcome(std::uint8_t result);

std::string_view step_name(ControlStep step);
std::string_view outcome_name(ControlOutcome outcome);
std::string_view reaction_name(ControlReaction reaction);
std::string_view game_hears_name(GameHears hears);

}  // namespace trainer::ble
