// The failure policy is written once, in the code; docs/protocol.md shows it
// to game developers row for row, and the two must not drift apart.

#include "trainer/ble/control_policy.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace trainer::ble {
namespace {

std::string protocol_doc() {
  std::ifstream file(SPOKEWIRE_SOURCE_DIR "/docs/protocol.md");
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string markdown_row(const ControlPolicyRow& row) {
  const std::string step = row.step ? std::string(step_name(*row.step)) : "any";
  return "| " + step + " | " + std::string(outcome_name(row.outcome)) + " | " +
         std::string(reaction_name(row.policy.reaction)) + " | " + std::string(game_hears_name(row.policy.game_hears)) +
         " |\n";
}

TEST(ControlPolicy, TheProtocolDocumentShowsEveryRowOfTheTable) {
  const auto doc = protocol_doc();
  ASSERT_FALSE(doc.empty());
  std::string table;
  for (const auto& row : control_policy_table()) table += markdown_row(row);
  EXPECT_NE(doc.find(table), std::string::npos) << "docs/protocol.md should hold, in this order:\n" << table;
}

// A failure that keeps the trainer from the game's target reaches the game.
TEST(ControlPolicy, EveryFailureOfEveryStepIsToldUnlessItCountsAsDone) {
  for (const auto step : {ControlStep::control, ControlStep::start, ControlStep::arm, ControlStep::target}) {
    for (int i = static_cast<int>(ControlOutcome::not_supported); i <= static_cast<int>(ControlOutcome::no_answer);
         ++i) {
      const auto policy = control_policy(step, static_cast<ControlOutcome>(i));
      EXPECT_NE(policy.reaction, ControlReaction::go_on) << step_name(step) << ": " << i;
      if (policy.reaction == ControlReaction::counts_as_done) continue;
      EXPECT_NE(policy.game_hears, GameHears::nothing)
          << step_name(step) << ": " << outcome_name(static_cast<ControlOutcome>(i)) << " is never told";
    }
  }
}

}  // namespace
}  // namespace trainer::ble
