#include "spokewire/bridge/state.hpp"

#include <algorithm>

#include "runtime/log.hpp"
#include "runtime/text.hpp"

namespace spokewire {

State::State(TrainerTarget initial_target)
    : target(std::move(initial_target)), sim_power(rt::make_watch<std::uint16_t>(0).first) {}

Src State::resolve(std::string_view text) const {
  if (text.empty() || text == "none" || text == "auto") return src::None{};
  if (text == "trainer") return src::Trainer{};
  // A source naming the wanted trainer's own device is served from the
  // trainer's telemetry, never opened as a second connection.
  if (const auto* device = std::get_if<target::Device>(&target)) {
    if (rt::equal_ignoring_ascii_case(text, device->text)) return src::Trainer{};
  }
  return src::Sensor{std::string(text)};
}

Src State::cadence_src() const {
  if (sources.cadence != "auto") return resolve(sources.cadence);
  const Src power = resolve(sources.power);
  const auto* meter = std::get_if<src::Sensor>(&power);
  if (meter == nullptr) return src::Trainer{};
  const auto meter_reading = reading(meter->id);
  if (meter_reading && meter_reading->cadence) return *meter;
  return src::Trainer{};
}

std::optional<trainer::sensor::SensorReading> State::reading(const std::string& id) const {
  const auto it = sensors.find(id);
  if (it == sensors.end()) return std::nullopt;
  auto latest = it->second.reading();
  if (!latest.connected) return std::nullopt;
  return latest;
}

std::set<std::string> State::wanted_sensors() const {
  std::set<std::string> wanted;
  for (const auto* text : {&sources.power, &sources.cadence, &sources.heart_rate}) {
    const Src resolved = resolve(*text);
    if (const auto* sensor = std::get_if<src::Sensor>(&resolved)) wanted.insert(sensor->id);
  }
  return wanted;
}

bool State::trainer_alive() const { return trainer_handle && !trainer_handle->is_finished(); }

std::optional<trainer::ControlStatus> State::trainer_control() const {
  if (!trainer_alive()) return std::nullopt;
  return trainer_handle->control.borrow();
}

void State::send_to_running_trainer(trainer::Command command) {
  if (!trainer_handle) return;
  const auto text = trainer::debug_text(command);
  if (trainer_handle->commands.try_send(std::move(command))) return;
  if (!trainer_handle->commands.receiver_alive()) return;  // the task has ended
  rt::log::warn(rt::log::spokewire, "trainer not taking commands: reconnecting", {{"command", text}});
  trainer_handle.reset();  // closes the queue, which the task takes as Disconnect
}

SharedState make_shared_state(TrainerTarget initial_target) {
  return std::make_shared<rt::Guarded<State>>(std::move(initial_target));
}

rt::Task<void> set_target(SharedState state, TrainerTarget target) {
  auto locked = co_await state->lock();
  locked->target = std::move(target);
  locked->control_history = std::make_shared<trainer::ble::ControlHistory>();  // another trainer starts afresh
  if (locked->trainer_handle) {
    locked->send_to_running_trainer(trainer::Disconnect{});
    locked->trainer_handle.reset();
  }
}

rt::Task<void> send_to_trainer(SharedState state, trainer::Command command) {
  auto locked = co_await state->lock();
  if (const auto* set_mode = std::get_if<trainer::SetMode>(&command)) {
    locked->mode = set_mode->mode;
    locked->mode_asked = true;
    locked->control_history->game_asked(set_mode->mode);
    locked->erg_applied.reset();
  } else if (const auto* set_weight = std::get_if<trainer::SetWeight>(&command)) {
    locked->weight = set_weight->kg;
  }
  locked->send_to_running_trainer(std::move(command));
}

rt::Task<void> choose_sources(SharedState state, Sources sources) {
  auto locked = co_await state->lock();
  rt::log::info(rt::log::spokewire, "sensor sources", {rt::log::Field::formatted("sources", debug_text(sources))});
  locked->sources = std::move(sources);
  // Sensors named by the new choice are tried at once, not after an earlier back-off.
  locked->sensor_retry_at.clear();
}

rt::Task<void> set_sim_power(SharedState state, std::uint16_t watts) {
  {
    auto locked = co_await state->lock();
    locked->sim_power.send(watts);
    locked->sim_power_set = watts;
  }
  co_await send_to_trainer(std::move(state), trainer::SetSimPower{watts});
}

}  // namespace spokewire
