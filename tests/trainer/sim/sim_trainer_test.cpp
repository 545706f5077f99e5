/*
 * Tests the simulated trainer by spawning it on a test executor and watching its telemetry
 * channel. The tests cover the first publication, many fast ticks against noise bounds, mode and
 * sim-power commands, the two ways it can end, and a full command queue. Each test reads telemetry
 * through next_telemetry or telemetry_until, sends commands through the handle's command sender,
 * and runs inside test::run. The rows of start_cases are shared by the first-tick and many-tick
 * checks, which both judge a publication through expect_within.
 */
#include "trainer/sim/sim_trainer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "runtime/task.hpp"
#include "support/async.hpp"
#include "support/eventually.hpp"

namespace {

using namespace std::chrono_literals;
using trainer::Telemetry;

// With this period only the tick due at start can come during a test.
constexpr auto one_tick_only = std::chrono::hours(1);
constexpr auto fast = 1ms;

// The next publication of a trainer that must still be running.
rt::Task<Telemetry> next_telemetry(rt::WatchReceiver<Telemetry>& telemetry) {
  // A false result means no further publication will come; the expectation fails, but the last
  // borrowed value is still returned.
  const bool published = co_await telemetry.changed();
  EXPECT_TRUE(published) << "the trainer ended unexpectedly";
  co_return telemetry.borrow();
}

// Follows the publications until one satisfies `wanted`; false if none does
// within a generous bound.
rt::Task<bool> telemetry_until(rt::WatchReceiver<Telemetry>& telemetry,
                               std::function<bool(const Telemetry&)> wanted) {
  // The deadline is only checked after a publication arrives, so it bounds a stream that keeps
  // publishing without matching, not one that has gone silent.
  const auto deadline = rt::Clock::now() + 10s;
  while (rt::Clock::now() < deadline) {
    if (!co_await telemetry.changed()) co_return false;
    if (wanted(telemetry.borrow())) co_return true;
  }
  co_return false;
}

void expect_connected_sim(const Telemetry& t) {
  EXPECT_TRUE(t.connected);
  EXPECT_EQ(t.device, "Simulated trainer");
  EXPECT_EQ(t.control, trainer::ControlProtocol::Sim);
  // The simulated trainer reports no speed, so the field must stay empty.
  EXPECT_EQ(t.speed_kmh, std::nullopt);
}

struct StartCase {
  std::string label;
  trainer::Mode mode;
  std::int16_t power_min;
  std::int16_t power_max;
  bool pedalling;  // a zero target means cadence 0.0
};

// Power bounds follow the noise: 200 W with 3 % noise gives 200 - 6 = 194 up to 200 + 6 = 206. Erg
// 65535 cannot fit the int16 power field, so it must clamp to 32767. A zero target, or sim mode
// with no sim power yet, means no pedalling.
const std::vector<StartCase> start_cases = {
    {"erg 200 W, 3 % noise", trainer::Erg{200}, 194, 206, true},
    {"erg 1 W rounds back to 1", trainer::Erg{1}, 1, 1, true},
    {"erg 0 W", trainer::Erg{0}, 0, 0, false},
    {"sim mode before any sim power", trainer::Sim{4.0f}, 0, 0, false},
    {"erg 65535 W saturates instead of wrapping", trainer::Erg{65535}, 32767, 32767, true},
};

void expect_within(const Telemetry& t, const StartCase& c) {
  expect_connected_sim(t);
  EXPECT_GE(t.power, c.power_min);
  EXPECT_LE(t.power, c.power_max);
  if (c.pedalling) {
    EXPECT_GE(t.cadence, 83.0f);
    EXPECT_LT(t.cadence, 87.0f);
  } else {
    EXPECT_EQ(t.cadence, 0.0f);
  }
}

rt::Task<void> check_first_telemetry(rt::Executor ex, StartCase c) {
  // The one-hour period means the telemetry checked here can only be the publication made at
  // start.
  auto trainer = trainer::sim::spawn(ex, {c.mode, 75.0f}, one_tick_only);
  expect_within(co_await next_telemetry(trainer.telemetry), c);
}

TEST(SimTrainer, FirstTelemetryComesAtOnceAndFollowsTheStartingMode) {
  for (const auto& c : start_cases) {
    SCOPED_TRACE(c.label);
    test::run([&c](rt::Executor ex) { return check_first_telemetry(ex, c); });
  }
}

rt::Task<void> check_many_ticks(rt::Executor ex, StartCase c) {
  auto trainer = trainer::sim::spawn(ex, {c.mode, 75.0f}, fast);
  std::set<std::int16_t> powers;
  for (int i = 0; i < 300; ++i) {
    const auto t = co_await next_telemetry(trainer.telemetry);
    expect_within(t, c);
    powers.insert(t.power);
  }
  // Only a non-degenerate range can show noise; 300 draws within 194..206 should give more than
  // one distinct value.
  if (c.power_min != c.power_max) {
    EXPECT_GT(powers.size(), 1u) << "no noise on the power";
  }
}

TEST(SimTrainer, EveryTickStaysWithinTheNoiseBounds) {
  for (const auto& c : start_cases) {
    SCOPED_TRACE(c.label);
    test::run([&c](rt::Executor ex) { return check_many_ticks(ex, c); });
  }
}

TEST(SimTrainer, ErgZeroReportsNoPowerAndNoCadenceWhileConnected) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    auto trainer = trainer::sim::spawn(ex, {trainer::Erg{200}, 75.0f}, fast);
    co_await trainer.commands.send(trainer::SetMode{trainer::Erg{0}});
    // Ticks published before the command was handled may still carry 200 W, so wait for the first
    // 0 W before checking the steady state.
    EXPECT_TRUE(co_await telemetry_until(trainer.telemetry, [](const Telemetry& t) { return t.power == 0; }));
    for (int i = 0; i < 20; ++i) {
      const auto t = co_await next_telemetry(trainer.telemetry);
      expect_connected_sim(t);
      EXPECT_EQ(t.power, 0);
      EXPECT_EQ(t.cadence, 0.0f);
    }
  });
}

TEST(SimTrainer, SimPowerTakesEffectOnlyInSimMode) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    auto trainer = trainer::sim::spawn(ex, {trainer::Erg{0}, 75.0f}, fast);
    // Sim power and weight are accepted in erg mode but must not move the erg 0 output.
    co_await trainer.commands.send(trainer::SetSimPower{300});
    co_await trainer.commands.send(trainer::SetWeight{90.0f});
    for (int i = 0; i < 20; ++i) EXPECT_EQ((co_await next_telemetry(trainer.telemetry)).power, 0);

    co_await trainer.commands.send(trainer::SetMode{trainer::Sim{2.0f}});
    std::optional<Telemetry> moving;
    EXPECT_TRUE(co_await telemetry_until(trainer.telemetry, [&moving](const Telemetry& t) {
      if (t.power != 0) moving = t;
      return moving.has_value();
    }));
    // The mode in this row is never checked by expect_within; 300 W with 3 % noise gives the
    // bounds 291..309.
    if (moving) expect_within(*moving, {"sim 300 W", trainer::Sim{}, 291, 309, true});

    co_await trainer.commands.send(trainer::SetSimPower{65535});
    // Sim power saturates the same way as erg: 65535 must show as 32767.
    EXPECT_TRUE(co_await telemetry_until(trainer.telemetry, [](const Telemetry& t) { return t.power == 32767; }));
  });
}

// The trainer ends the same way whether told to disconnect or left by its
// owner: the default telemetry is the last value and the task is over.
enum class Ending { disconnect_command, handle_dropped };

rt::Task<void> check_ending(rt::Executor ex, Ending ending) {
  // The optional lets the handle be dropped while the copies of the telemetry receiver and the
  // task below stay alive.
  std::optional<trainer::TrainerHandle> trainer = trainer::sim::spawn(ex, {trainer::Erg{200}, 75.0f}, fast);
  auto telemetry = trainer->telemetry;
  auto task = trainer->task;
  EXPECT_TRUE(co_await telemetry_until(telemetry, [](const Telemetry& t) { return t.connected; }));

  if (ending == Ending::disconnect_command) {
    co_await trainer->commands.send(trainer::Disconnect{});
  } else {
    trainer.reset();
  }

  // Drain until changed() reports the end, so that borrow() then gives the final published value.
  while (co_await telemetry.changed()) {
  }
  EXPECT_EQ(telemetry.borrow(), Telemetry{});
  EXPECT_TRUE(co_await test::eventually([&] { return task.is_finished(); }));
  // Only after a Disconnect command does the handle still exist; its sender must then report the
  // queue closed.
  if (trainer) {
    EXPECT_EQ(co_await trainer->commands.send(trainer::SetWeight{70.0f}), rt::SendStatus::closed);
  }
}

TEST(SimTrainer, DisconnectPublishesTheDefaultTelemetryAndEnds) {
  test::run([](rt::Executor ex) { return check_ending(ex, Ending::disconnect_command); });
}

TEST(SimTrainer, DroppingTheHandleEndsTheTrainerTheSameWay) {
  test::run([](rt::Executor ex) { return check_ending(ex, Ending::handle_dropped); });
}

// The test holds the event loop while filling the queue, so the trainer
// cannot drain it meanwhile.
TEST(SimTrainer, FullCommandQueueMakesTheSenderWaitAndKeepsTheCommand) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    auto trainer = trainer::sim::spawn(ex, {trainer::Sim{0.0f}, 75.0f}, fast);
    // No co_await happens while filling, so the trainer gets no chance to take any of the 1000 W
    // commands out of the queue.
    for (std::size_t i = 0; i < trainer::command_queue_capacity; ++i) {
      EXPECT_TRUE(trainer.commands.try_send(trainer::SetSimPower{1000}));
    }
    EXPECT_FALSE(trainer.commands.try_send(trainer::SetSimPower{100}));
    // Send waits for room instead of dropping; ending within 97..103 W (100 W plus or minus 3 %)
    // shows this command was applied after every 1000 W one.
    EXPECT_EQ(co_await trainer.commands.send(trainer::SetSimPower{100}), rt::SendStatus::sent);
    EXPECT_TRUE(co_await telemetry_until(trainer.telemetry,
                                         [](const Telemetry& t) { return t.power >= 97 && t.power <= 103; }));
  });
}

}  // namespace
