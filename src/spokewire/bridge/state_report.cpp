#include "spokewire/bridge/state_report.hpp"

#include <optional>
#include <string>
#include <variant>

namespace spokewire {
namespace {

// The wanted trainer as the game named it.
std::optional<std::string> wanted(const TrainerTarget& target) {
  if (std::holds_alternative<target::Sim>(target)) return "sim";
  if (const auto* device = std::get_if<target::Device>(&target)) return device->text;
  return std::nullopt;
}

TrainerReport running_trainer(const trainer::TrainerHandle& handle) {
  const auto telemetry = handle.telemetry.borrow();
  return {handle.id, telemetry.device, telemetry.control, handle.control.borrow()};
}

}  // namespace

StateReport report_state(const State& state) {
  StateReport report;
  report.mode = state.mode;
  report.weight_kg = state.weight;
  report.sim_power = state.sim_power_set;
  report.scanning = state.scans.any();
  report.stale = state.stale;
  if (state.trainer_alive()) {
    report.trainer = running_trainer(*state.trainer_handle);
  } else {
    // Between attempts too: the supervisor keeps trying until it runs.
    report.connecting = wanted(state.target);
  }
  return report;
}

bool publish_state(State& state) {
  const bool published = state.state_feed.offer(report_state(state));
  if (published && state.trace) state.trace->record("game_out", {{"text", *state.state_feed.current()}});
  return published;
}

}  // namespace spokewire
