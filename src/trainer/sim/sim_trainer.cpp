#include "trainer/sim/sim_trainer.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "runtime/queue.hpp"
#include "runtime/random.hpp"
#include "runtime/next_ready.hpp"
#include "runtime/task.hpp"
#include "runtime/ticker.hpp"
#include "runtime/waker.hpp"
#include "runtime/watch.hpp"
#include "trainer/codec/round_saturate.hpp"

namespace trainer::sim {
namespace {

constexpr const char* device_name = "Simulated trainer";
constexpr float power_noise = 0.03f;  // relative, either way
constexpr float cadence_centre_rpm = 85.0f;
constexpr float cadence_noise_rpm = 2.0f;

// What the owner's commands have set.
struct Settings {
  Mode mode;
  float weight_kg;  // kept like a real trainer would, but nothing here uses it
  std::uint16_t sim_power_w = 0;
};

// Applies one command; false when the trainer is to disconnect.
bool apply_command(Settings& settings, const Command& command) {
  if (const auto* c = std::get_if<SetMode>(&command)) {
    settings.mode = c->mode;
  } else if (const auto* c = std::get_if<SetWeight>(&command)) {
    settings.weight_kg = c->kg;
  } else if (const auto* c = std::get_if<SetSimPower>(&command)) {
    settings.sim_power_w = c->watts;
  } else {
    return false;  // Disconnect
  }
  return true;
}

// ERG reports the requested power; Sim reports the power the game gives us.
std::uint16_t target_watts(const Settings& settings) {
  if (const auto* erg = std::get_if<Erg>(&settings.mode)) return erg->watts;
  return settings.sim_power_w;
}

Telemetry tick_telemetry(std::uint16_t target_w) {
  Telemetry telemetry;
  telemetry.connected = true;
  telemetry.device = device_name;
  telemetry.control = ControlProtocol::Sim;
  if (target_w == 0) return telemetry;  // not pedalling: power 0, cadence 0.0
  // Drawn in this order: power first, then cadence.
  const float power_factor = rt::uniform(-power_noise, power_noise);
  const float cadence_offset = rt::uniform(-cadence_noise_rpm, cadence_noise_rpm);
  telemetry.power = codec::round_saturate<std::int16_t>(static_cast<float>(target_w) * (1.0f + power_factor));
  telemetry.cadence = cadence_centre_rpm + cadence_offset;
  return telemetry;
}

// The simulated trainer takes every mode at once.
ControlStatus status_for(const Mode& mode) {
  ControlStatus status;
  status.control = ControlState::granted;
  status.confirmed = mode;
  return status;
}

rt::Task<void> run(rt::QueueReceiver<Command> commands, rt::WatchSender<Telemetry> telemetry,
                   rt::WatchSender<ControlStatus> control, Settings settings, rt::Clock::duration tick_period) {
  const auto ex = co_await rt::asio::this_coro::executor;
  rt::Waker waker(ex);
  rt::Ticker ticker(ex, tick_period);

  for (;;) {
    const auto source = co_await rt::next_ready(waker, commands, ticker);
    if (source == 1) {
      ticker.try_tick();
      telemetry.send(tick_telemetry(target_watts(settings)));
      continue;
    }
    // Nothing to take means every sender is gone: the owner dropped us.
    auto command = commands.try_receive();
    if (!command || !apply_command(settings, *command)) break;
    if (std::holds_alternative<SetMode>(*command)) control.send(status_for(settings.mode));
  }
  telemetry.send(Telemetry{});
}

}  // namespace

TrainerHandle spawn(rt::Executor ex, Initial initial, rt::Clock::duration tick_period) {
  auto [command_tx, command_rx] = rt::make_queue<Command>(command_queue_capacity);
  auto [telemetry_tx, telemetry_rx] = rt::make_watch<Telemetry>(Telemetry{});
  auto [control_tx, control_rx] = rt::make_watch<ControlStatus>(status_for(initial.mode));
  Settings settings{std::move(initial.mode), initial.weight_kg};
  auto task = rt::spawn(ex, run(std::move(command_rx), std::move(telemetry_tx), std::move(control_tx),
                                std::move(settings), tick_period));
  TrainerHandle handle(std::move(command_tx), std::move(telemetry_rx), std::move(control_rx), std::move(task));
  handle.id = "sim";
  return handle;
}

}  // namespace trainer::sim
