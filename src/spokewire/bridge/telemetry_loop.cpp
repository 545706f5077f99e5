#include "spokewire/bridge/telemetry_loop.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "runtime/ticker.hpp"
#include "spokewire/bridge/freshness.hpp"
#include "spokewire/bridge/state_report.hpp"
#include "trainer/codec/round_saturate.hpp"

namespace spokewire {
namespace {

using trainer::Telemetry;
using trainer::sensor::SensorReading;

// Where one quantity comes from and what it currently reads.
struct Pick {
  std::string device;
  std::optional<float> value;
  bool connected = false;
  std::optional<rt::Clock::time_point> heard_at;  // when the source last sent data, if it tells
};

enum class Quantity { power, cadence, heart_rate };

Telemetry current_telemetry(const State& state) {
  if (!state.trainer_alive()) return Telemetry{};
  return state.trainer_handle->telemetry.borrow();
}

// The simulated sensors follow the simulated trainer; every pass wakes them,
// even when the value is unchanged.
void feed_sim_power(State& state, const Telemetry& telemetry) {
  if (!std::holds_alternative<target::Sim>(state.target)) return;
  state.sim_power.send(static_cast<std::uint16_t>(std::max<std::int16_t>(telemetry.power, 0)));
}

std::optional<float> trainer_value(const Telemetry& telemetry, Quantity quantity) {
  if (!telemetry.connected) return std::nullopt;
  switch (quantity) {
    case Quantity::power: return static_cast<float>(telemetry.power);
    case Quantity::cadence: return telemetry.cadence;
    case Quantity::heart_rate: break;  // trainers report no heart rate
  }
  return std::nullopt;
}

template <class T>
std::optional<float> as_float(const std::optional<T>& value) {
  if (!value) return std::nullopt;
  return static_cast<float>(*value);
}

std::optional<float> sensor_value(const SensorReading& reading, Quantity quantity) {
  switch (quantity) {
    case Quantity::power: return as_float(reading.power);
    case Quantity::cadence: return reading.cadence;
    case Quantity::heart_rate: return as_float(reading.heart_rate);
  }
  return std::nullopt;
}

std::optional<rt::Clock::time_point> trainer_heard_at(const Telemetry& telemetry) {
  return telemetry.connected ? telemetry.data_at : std::nullopt;
}

Pick pick(const State& state, const Src& source, const Telemetry& telemetry, Quantity quantity) {
  if (std::holds_alternative<src::Trainer>(source)) {
    return {telemetry.device, trainer_value(telemetry, quantity), telemetry.connected, trainer_heard_at(telemetry)};
  }
  if (const auto* sensor = std::get_if<src::Sensor>(&source)) {
    // A reading exists only while the sensor is connected.
    if (auto reading = state.reading(sensor->id)) {
      return {reading->name, sensor_value(*reading, quantity), true, reading->data_at};
    }
  }
  return {};
}

// Corrects the ERG target so that the power meter, not the trainer, reads the
// requested watts. A correction is sent only when its value changes, and the
// plain target is restored once when the meter goes away. Gives the watts by
// which the trainer's target currently differs from the requested one.
rt::Task<std::int32_t> match_power(State& state, const Src& power_source, const Pick& power, const Pick& cadence,
                                   rt::Clock::time_point now) {
  const std::optional<float> meter =
      std::holds_alternative<src::Sensor>(power_source) ? power.value : std::optional<float>{};
  if (!meter) state.power_match.reset();
  const bool alive = state.trainer_alive();

  if (const auto* erg = std::get_if<trainer::Erg>(&state.mode)) {
    const std::uint16_t watts = erg->watts;
    if (meter && alive) {
      const bool valid = *meter > 0.0f && (!cadence.value || *cadence.value > 0.0f);
      const auto meter_w = trainer::codec::round_saturate<std::int16_t>(*meter);
      const std::uint16_t corrected = state.power_match.update(watts, meter_w, valid, now);
      if (state.erg_applied != corrected) {
        state.send_to_running_trainer(trainer::SetMode{trainer::Erg{corrected}});
      }
      state.erg_applied = corrected;  // even when the trainer ended meanwhile
    } else if (alive && state.erg_applied && *state.erg_applied != watts) {
      state.send_to_running_trainer(trainer::SetMode{trainer::Erg{watts}});
      state.erg_applied.reset();
    } else {
      state.erg_applied.reset();
    }
  } else {
    state.erg_applied.reset();
  }
  co_return state.erg_applied ? state.power_match.adjust_w() : 0;
}

SourceEntry source_entry(const std::string& text, const Pick& pick) {
  return {text, pick.device, pick.connected};
}

}  // namespace

rt::Task<TelemetryFrame> telemetry_pass(State& state, rt::Clock::time_point now) {
  const Telemetry telemetry = current_telemetry(state);
  feed_sim_power(state, telemetry);

  const Src power_source = state.resolve(state.sources.power);
  const Pick power = pick(state, power_source, telemetry, Quantity::power);
  const Pick cadence = pick(state, state.cadence_src(), telemetry, Quantity::cadence);
  const Pick heart_rate = pick(state, state.resolve(state.sources.heart_rate), telemetry, Quantity::heart_rate);

  TelemetryFrame frame;
  frame.erg_adjust_w = co_await match_power(state, power_source, power, cadence, now);
  frame.trainer = telemetry;
  frame.power = power.value;
  frame.cadence = cadence.value;
  frame.heart_rate = heart_rate.value;
  frame.has_power = power.connected;
  frame.sources = {source_entry(state.sources.power, power), source_entry(state.sources.cadence, cadence),
                   source_entry(state.sources.heart_rate, heart_rate)};
  // Speed always comes from the trainer.
  state.stale = stale_quantities(
      {power.heard_at, cadence.heard_at, heart_rate.heard_at, trainer_heard_at(telemetry)}, now);
  co_return frame;
}

rt::Task<void> telemetry_loop(SharedState state, GameBroadcast out, std::chrono::milliseconds period) {
  rt::Ticker ticker(co_await rt::asio::this_coro::executor, period);
  const auto trace = (co_await state->lock())->trace;  // set at start-up, before any task
  for (;;) {
    co_await ticker.tick();
    TelemetryFrame frame;
    {
      auto locked = co_await state->lock();
      frame = co_await telemetry_pass(*locked, rt::Clock::now());
      // Sampled with the telemetry, so watchers get at most four states a second.
      publish_state(*locked);
    }
    auto text = telemetry_text(frame);
    if (trace) trace->telemetry(text);
    out.send(std::move(text));  // nobody listening is fine
  }
}

}  // namespace spokewire
