#include "spokewire/bridge/supervisor.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "runtime/log.hpp"
#include "spokewire/bridge/telemetry_loop.hpp"
#include "spokewire/protocol/outbound.hpp"
#include "trainer/sim/sim_trainer.hpp"

namespace spokewire {
namespace {

// What one connection attempt works from, copied while the lock is held.
struct Attempt {
  TrainerTarget target;
  trainer::Mode mode;
  float weight_kg;
  bool mode_asked;
  std::shared_ptr<trainer::ble::ControlHistory> control_history;
};

// Nothing when a trainer runs, an attempt is already in flight, or no trainer
// is wanted. A finished handle stays until an attempt replaces it.
std::optional<Attempt> decide(State& state) {
  if (state.trainer_alive() || state.trainer_connecting) return std::nullopt;
  if (std::holds_alternative<target::None>(state.target)) return std::nullopt;
  state.trainer_connecting = true;
  state.trainer_handle.reset();
  return Attempt{state.target, state.mode, state.weight, state.mode_asked, state.control_history};
}

rt::Task<rt::Result<trainer::TrainerHandle>> run_attempt(const Attempt& attempt, const TrainerConnector& connect) {
  if (std::holds_alternative<target::Sim>(attempt.target)) {
    auto ex = co_await rt::asio::this_coro::executor;
    co_return trainer::sim::spawn(ex, {attempt.mode, attempt.weight_kg});
  }
  co_return co_await connect(std::get<target::Device>(attempt.target).text, attempt.mode, attempt.weight_kg,
                             attempt.mode_asked, attempt.control_history);
}

constexpr std::string_view connect_failed = "connect failed";

// The games get the error's chain as it is; the log line says "connect
// failed" once, also when the error is itself a failed Bluetooth connect.
void report_failure(GameBroadcast& out, const rt::Error& error) {
  const std::string chain = error.chain();
  const bool says_it = error.message() == connect_failed;
  rt::log::warn(rt::log::spokewire, says_it ? chain : std::string(connect_failed) + ": " + chain);
  out.send(error_text(chain));  // nobody listening is fine
}

// The game may have chosen another trainer while the attempt ran; the one just
// connected is then told to go and dropped.
rt::Task<void> settle(State& state, GameBroadcast& out, const TrainerTarget& attempted,
                      rt::Result<trainer::TrainerHandle> result) {
  state.trainer_connecting = false;
  if (!result) {
    report_failure(out, result.error());
    co_return;
  }
  auto handle = std::move(result).value();
  if (state.target == attempted) {
    state.trainer_handle = std::move(handle);
    state.erg_applied.reset();  // power matching sends its correction afresh
    co_return;
  }
  (void)handle.commands.try_send(trainer::Disconnect{});  // a full queue closes with the handle just the same
}

rt::Task<void> sleep_for(std::chrono::milliseconds period) {
  rt::asio::steady_timer timer(co_await rt::asio::this_coro::executor, period);
  co_await timer.async_wait(rt::use_nothrow);
}

// A running trainer task's control watch, whose writer goes with the task.
std::optional<rt::WatchReceiver<trainer::ControlStatus>> running_trainer_control(const State& state) {
  if (!state.trainer_alive() || !state.trainer_handle->control.writer_alive()) return std::nullopt;
  return state.trainer_handle->control;
}

rt::Task<void> task_gone(rt::WatchReceiver<trainer::ControlStatus> control) {
  for (;;) {
    const bool alive = co_await control.changed();
    if (!alive) co_return;
  }
}

// The pause between cycles, cut short when the running trainer's task ends,
// so that a trainer that lost its link is connected again within a second;
// the games still see it disconnected for a telemetry period or two first.
rt::Task<void> pause(SharedState& state, std::chrono::milliseconds period) {
  std::optional<rt::WatchReceiver<trainer::ControlStatus>> control;
  {
    auto locked = co_await state->lock();
    control = running_trainer_control(*locked);
  }
  if (!control) {
    co_await sleep_for(period);
    co_return;
  }
  using namespace rt::asio::experimental::awaitable_operators;
  const auto ended = co_await (sleep_for(period) || task_gone(std::move(*control)));
  if (ended.index() == 1) co_await sleep_for(std::min(period, 2 * telemetry_period));
}

}  // namespace

rt::Task<void> supervisor(SharedState state, GameBroadcast out, Connectors connectors, std::chrono::milliseconds period,
                          rt::Clock::duration sensor_retry_hold_back) {
  {
    // Started again after a failure, no attempt of the one before is still running.
    auto locked = co_await state->lock();
    locked->trainer_connecting = false;
  }
  for (;;) {
    co_await connect_sensors(state, out, connectors.sensor, sensor_retry_hold_back);
    std::optional<Attempt> attempt;
    {
      auto locked = co_await state->lock();
      attempt = decide(*locked);
    }
    if (attempt) {
      auto result = co_await run_attempt(*attempt, connectors.trainer);
      auto locked = co_await state->lock();
      co_await settle(*locked, out, attempt->target, std::move(result));
    }
    co_await pause(state, period);
  }
}

rt::Task<void> supervisor(SharedState state, GameBroadcast out, std::shared_ptr<central::Central> central,
                          std::chrono::milliseconds period) {
  auto connectors = bluetooth_connectors(std::move(central), out);
  return supervisor(std::move(state), std::move(out), std::move(connectors), period);
}

}  // namespace spokewire
