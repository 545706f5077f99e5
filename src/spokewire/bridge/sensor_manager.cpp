#include "spokewire/bridge/sensor_manager.hpp"

#include <utility>

#include "runtime/log.hpp"
#include "runtime/task.hpp"
#include "spokewire/protocol/outbound.hpp"
#include "trainer/sim_sensor/sim_sensor.hpp"

namespace spokewire {
namespace {

// Dropping a handle sends its task the stop signal; the task disconnects the
// device itself.
void drop_unwanted_or_ended(State& state, const std::set<std::string>& wanted) {
  std::erase_if(state.sensors, [&](const auto& entry) {
    return !wanted.contains(entry.first) || entry.second.is_finished();
  });
}

bool may_start(const State& state, const std::string& id, rt::Clock::time_point now) {
  if (state.sensors.contains(id) || state.sensors_pending.contains(id)) return false;
  const auto retry = state.sensor_retry_at.find(id);
  return retry == state.sensor_retry_at.end() || retry->second <= now;
}

void record_failure(State& state, GameBroadcast& out, const std::string& id, const rt::Error& error,
                    rt::Clock::duration hold_back) {
  const std::string text = "sensor " + id + ": " + error.chain();
  rt::log::warn(rt::log::spokewire, text);
  state.sensor_retry_at.insert_or_assign(id, rt::Clock::now() + hold_back);
  if (state.trace) state.trace->record("game_out", {{"text", error_text(text)}});
  out.send(error_text(text));  // nobody listening is fine
}

// The sources may have changed while the attempt ran: a sensor nobody wants
// any more is dropped, and so stopped, at once.
void record_success(State& state, const std::string& id, trainer::sensor::SensorHandle handle) {
  if (!state.wanted_sensors().contains(id)) return;
  state.sensor_retry_at.erase(id);
  state.sensors.insert_or_assign(id, std::move(handle));
}

// Outside any lock: "sim" is served at once by the simulated sensors, any
// other id is looked up and connected over Bluetooth.
rt::Task<rt::Result<trainer::sensor::SensorHandle>> obtain_handle(const std::string& id,
                                                                  rt::WatchReceiver<std::uint16_t> sim_power,
                                                                  const SensorConnector& connect) {
  if (id == simulated_sensor_id) {
    auto ex = co_await rt::asio::this_coro::executor;
    co_return trainer::sim_sensor::spawn(ex, std::move(sim_power));
  }
  co_return co_await connect(id);
}

}  // namespace

rt::Task<void> connect_sensors(SharedState state, GameBroadcast out, SensorConnector connect,
                               rt::Clock::duration hold_back) {
  auto ex = co_await rt::asio::this_coro::executor;
  auto locked = co_await state->lock();
  const auto wanted = locked->wanted_sensors();
  drop_unwanted_or_ended(*locked, wanted);
  const auto now = rt::Clock::now();
  for (const auto& id : wanted) {
    if (!may_start(*locked, id, now)) continue;
    locked->sensors_pending.insert(id);
    rt::detach(ex, sensor_connect_task(id, locked->sim_power.subscribe(), state, out, connect, hold_back));
  }
}

rt::Task<void> sensor_connect_task(std::string id, rt::WatchReceiver<std::uint16_t> sim_power, SharedState state,
                                   GameBroadcast out, SensorConnector connect, rt::Clock::duration hold_back) {
  auto result = co_await obtain_handle(id, std::move(sim_power), connect);

  auto locked = co_await state->lock();
  locked->sensors_pending.erase(id);
  if (result) {
    record_success(*locked, id, std::move(result).value());
  } else {
    record_failure(*locked, out, id, result.error(), hold_back);
  }
}

}  // namespace spokewire
