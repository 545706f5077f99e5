#include "trainer/ble/control_policy.hpp"

#include <algorithm>
#include <array>

#include "trainer/codec/ftms_constants.hpp"

namespace trainer::ble {
namespace {

using Step = ControlStep;
using Out = ControlOutcome;
using React = ControlReaction;
using Hears = GameHears;
namespace result = codec::ftms::result;

constexpr ControlPolicy retry_then_tell{React::retry, Hears::after_third};

// docs/protocol.md ("How the trainer's target is held") prints this table;
// change both together.
constexpr std::array rows{
    ControlPolicyRow{Step::control, Out::success, {React::go_on, Hears::nothing}},
    ControlPolicyRow{Step::control, Out::not_supported, {React::retry, Hears::refusal_once}},
    ControlPolicyRow{Step::control, Out::invalid_parameter, {React::retry, Hears::refusal_once}},
    ControlPolicyRow{Step::control, Out::operation_failed, {React::retry, Hears::refusal_once}},
    ControlPolicyRow{Step::control, Out::not_permitted, {React::retry, Hears::refusal_once}},
    ControlPolicyRow{Step::control, Out::wahoo_failure, {React::retry, Hears::refusal_once}},
    ControlPolicyRow{Step::control, Out::write_error, retry_then_tell},
    ControlPolicyRow{Step::control, Out::no_answer, retry_then_tell},

    ControlPolicyRow{Step::start, Out::success, {React::go_on, Hears::nothing}},
    ControlPolicyRow{Step::start, Out::not_supported, {React::counts_as_done, Hears::nothing}},
    ControlPolicyRow{Step::start, Out::invalid_parameter, retry_then_tell},
    ControlPolicyRow{Step::start, Out::operation_failed, retry_then_tell},
    ControlPolicyRow{Step::start, Out::not_permitted, {React::regain_control, Hears::after_third}},
    ControlPolicyRow{Step::start, Out::write_error, retry_then_tell},
    ControlPolicyRow{Step::start, Out::no_answer, retry_then_tell},

    ControlPolicyRow{Step::arm, Out::success, {React::go_on, Hears::nothing}},
    ControlPolicyRow{Step::arm, Out::wahoo_failure, retry_then_tell},
    ControlPolicyRow{Step::arm, Out::write_error, retry_then_tell},
    ControlPolicyRow{Step::arm, Out::wahoo_silent, {React::regain_control, Hears::after_third}},

    ControlPolicyRow{Step::target, Out::success, {React::go_on, Hears::nothing}},
    ControlPolicyRow{Step::target, Out::not_supported, {React::refuse_target, Hears::at_once}},
    ControlPolicyRow{Step::target, Out::invalid_parameter, {React::refuse_target, Hears::at_once}},
    ControlPolicyRow{Step::target, Out::operation_failed, retry_then_tell},
    ControlPolicyRow{Step::target, Out::not_permitted, {React::regain_control, Hears::after_third}},
    ControlPolicyRow{Step::target, Out::wahoo_failure, retry_then_tell},
    ControlPolicyRow{Step::target, Out::write_error, retry_then_tell},
    ControlPolicyRow{Step::target, Out::no_answer, retry_then_tell},
    ControlPolicyRow{Step::target, Out::wahoo_silent, {React::regain_control, Hears::after_third}},

    ControlPolicyRow{std::nullopt, Out::status_reset, {React::regain_control, Hears::after_third}},
    ControlPolicyRow{std::nullopt, Out::status_control_lost, {React::regain_control, Hears::after_third}},
    ControlPolicyRow{std::nullopt, Out::other_app_target, {React::set_back, Hears::after_third_takeover}},
};

}  // namespace

std::span<const ControlPolicyRow> control_policy_table() { return rows; }

ControlPolicy control_policy(ControlStep step, ControlOutcome outcome) {
  const auto found = std::find_if(rows.begin(), rows.end(), [&](const ControlPolicyRow& row) {
    return row.outcome == outcome && (!row.step || *row.step == step);
  });
  // An answer the table does not name (an FTMS result on a Wahoo step, say)
  // is a failure like any other.
  return found == rows.end() ? retry_then_tell : found->policy;
}

ControlOutcome ftms_outcome(std::uint8_t code) {
  switch (code) {
    case result::success: return Out::success;
    case result::not_supported: return Out::not_supported;
    case result::invalid_parameter: return Out::invalid_parameter;
    case result::control_not_permitted: return Out::not_permitted;
    default: return Out::operation_failed;
  }
}

std::string_view step_name(ControlStep step) {
  switch (step) {
    case Step::control: return "control";
    case Step::start: return "start";
    case Step::arm: return "arm";
    case Step::target: return "target";
  }
  return "";
}

std::string_view outcome_name(ControlOutcome outcome) {
  switch (outcome) {
    case Out::success: return "success";
    case Out::not_supported: return "op code not supported";
    case Out::invalid_parameter: return "invalid parameter";
    case Out::operation_failed: return "operation failed";
    case Out::not_permitted: return "control not permitted";
    case Out::wahoo_failure: return "Wahoo failure";
    case Out::write_error: return "write error";
    case Out::no_answer: return "no answer";
    case Out::wahoo_silent: return "no answer (locked)";
    case Out::status_reset: return "trainer reset";
    case Out::status_control_lost: return "control lost";
    case Out::other_app_target: return "another app's target";
  }
  return "";
}

std::string_view reaction_name(ControlReaction reaction) {
  switch (reaction) {
    case React::go_on: return "go on";
    case React::counts_as_done: return "counts as done";
    case React::retry: return "retry with back-off";
    case React::refuse_target: return "not retried until the game asks for another target";
    case React::regain_control: return "ask for control again";
    case React::set_back: return "set the game's target back";
  }
  return "";
}

std::string_view game_hears_name(GameHears hears) {
  switch (hears) {
    case Hears::nothing: return "nothing";
    case Hears::at_once: return "at once";
    case Hears::after_third: return "after the third in a row";
    case Hears::refusal_once: return "at once, as refused control";
    case Hears::after_third_takeover: return "after the third take-over within 60 s";
  }
  return "";
}

}  // namespace trainer::ble
