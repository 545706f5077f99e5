#include "spokewire/server/dispatch.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/no_adapter_central.hpp"
#include "support/log_capture.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/task.hpp"
#include "support/async.hpp"

namespace {

using namespace std::chrono_literals;
using spokewire::SessionContext;
using spokewire::SharedState;

// A session's view of the bridge, with a trainer whose commands the test reads.
struct Fixture {
  SharedState state = spokewire::make_shared_state(spokewire::target::None{});
  rt::QueueReceiver<std::string> replies;
  rt::QueueReceiver<trainer::Command> trainer_commands;
  SessionContext context;

  static Fixture make(std::shared_ptr<central::Central> central = std::make_shared<test::NoAdapterCentral>()) {
    auto [reply_tx, reply_rx] = rt::make_queue<std::string>(16);
    auto [command_tx, command_rx] = rt::make_queue<trainer::Command>(trainer::command_queue_capacity);
    Fixture f{.replies = std::move(reply_rx),
              .trainer_commands = std::move(command_rx),
              .context = SessionContext{nullptr, std::move(reply_tx),
                                        std::make_shared<spokewire::SharedScan>(std::move(central))}};
    f.context.state = f.state;
    return f;
  }

  rt::Task<void> attach_trainer() {
    auto [command_tx, command_rx] = rt::make_queue<trainer::Command>(trainer::command_queue_capacity);
    trainer_commands = std::move(command_rx);
    auto locked = co_await state->lock();
    locked->trainer_handle.emplace(std::move(command_tx), rt::make_watch(trainer::Telemetry{}).second,
                                   rt::TaskHandle{});
  }

  std::vector<trainer::Command> commands_sent() {
    std::vector<trainer::Command> out;
    while (auto c = trainer_commands.try_receive()) out.push_back(std::move(*c));
    return out;
  }
};

struct TrainerCase {
  std::string text;
  std::vector<trainer::Command> commands;
};

TEST(Handle, PassesTrainerSettingsToTheRunningTrainer) {
  const std::vector<TrainerCase> cases = {
      {R"({"t":"erg","watts":200})", {trainer::SetMode{trainer::Erg{200}}}},
      {R"(["erg",65535])", {trainer::SetMode{trainer::Erg{65535}}}},
      {R"({"t":"sim","grade":-2.5})", {trainer::SetMode{trainer::Sim{-2.5f}}}},
      {R"({"t":"rider","weight":72})", {trainer::SetWeight{72.0f}}},
      {R"({"t":"sim_power","watts":180})", {trainer::SetSimPower{180}}},
  };
  for (const auto& c : cases) {
    test::run([&c](rt::Executor) -> rt::Task<void> {
      auto f = Fixture::make();
      co_await f.attach_trainer();
      co_await spokewire::dispatch(c.text, f.context);
      EXPECT_EQ(f.commands_sent(), c.commands) << c.text;
      EXPECT_FALSE(f.replies.ready()) << c.text;
    });
  }
}

TEST(Handle, RecordsModeAndWeightForATrainerConnectedLater) {
  test::run([](rt::Executor) -> rt::Task<void> {
    auto f = Fixture::make();
    {
      auto locked = co_await f.state->lock();
      locked->erg_applied = 190;
    }
    co_await spokewire::dispatch(R"({"t":"erg","watts":210})", f.context);
    co_await spokewire::dispatch(R"({"t":"rider","weight":68.5})", f.context);
    auto locked = co_await f.state->lock();
    EXPECT_EQ(locked->mode, trainer::Mode{trainer::Erg{210}});
    EXPECT_FALSE(locked->erg_applied.has_value());
    EXPECT_EQ(locked->weight, 68.5f);
  });
}

TEST(Handle, ARiderWeightNoRiderHasGoesNowhereAndOnlyThisGameHears) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"t":"rider","weight":0})", R"({"message":"rider weight 0.0 kg is outside 20..300 kg: keeping 68.5 kg","t":"error"})"},
      {R"({"t":"rider","weight":-70})", R"({"message":"rider weight -70.0 kg is outside 20..300 kg: keeping 68.5 kg","t":"error"})"},
      {R"({"t":"rider","weight":1e39})", R"({"message":"rider weight inf kg is outside 20..300 kg: keeping 68.5 kg","t":"error"})"},
      {R"(["rider",300.5])", R"({"message":"rider weight 300.5 kg is outside 20..300 kg: keeping 68.5 kg","t":"error"})"},
  };
  for (const auto& c : cases) {
    test::run([&c](rt::Executor) -> rt::Task<void> {
      auto f = Fixture::make();
      co_await f.attach_trainer();
      co_await spokewire::dispatch(R"({"t":"rider","weight":68.5})", f.context);
      (void)f.commands_sent();
      co_await spokewire::dispatch(c.text, f.context);
      EXPECT_TRUE(f.commands_sent().empty()) << c.text;
      EXPECT_EQ(f.replies.try_receive(), std::optional<std::string>(c.error)) << c.text;
      EXPECT_EQ((co_await f.state->lock())->weight, 68.5f) << c.text;
    });
  }
}

TEST(Handle, SimPowerReachesTheSimulatedSensorsEvenWithNoTrainer) {
  test::run([](rt::Executor) -> rt::Task<void> {
    auto f = Fixture::make();
    auto power = (co_await f.state->lock())->sim_power.subscribe();
    co_await spokewire::dispatch(R"({"t":"sim_power","watts":250})", f.context);
    EXPECT_TRUE(power.has_changed());
    EXPECT_EQ(power.borrow(), 250);
    power.mark_seen();
    // The same value again is still a publication.
    co_await spokewire::dispatch(R"({"t":"sim_power","watts":250})", f.context);
    EXPECT_TRUE(power.has_changed());
  });
}

struct TargetCase {
  std::string text;
  spokewire::TrainerTarget target;
};

TEST(Handle, TrainerChoicesSetTheTargetAndDisconnectTheRunningTrainer) {
  const std::vector<TargetCase> cases = {
      {R"({"t":"connect","id":"C4:DE:11:22:33:44"})", spokewire::target::Device{"C4:DE:11:22:33:44"}},
      {R"({"t":"connect","id":" Kickr "})", spokewire::target::Device{" Kickr "}},
      {R"({"t":"connect_sim"})", spokewire::target::Sim{}},
      {R"({"t":"disconnect"})", spokewire::target::None{}},
  };
  for (const auto& c : cases) {
    test::run([&c](rt::Executor) -> rt::Task<void> {
      auto f = Fixture::make();
      {
        auto locked = co_await f.state->lock();
        locked->target = spokewire::target::Device{"old"};
      }
      co_await f.attach_trainer();
      co_await spokewire::dispatch(c.text, f.context);
      EXPECT_EQ(f.commands_sent(), std::vector<trainer::Command>{trainer::Disconnect{}}) << c.text;
      auto locked = co_await f.state->lock();
      EXPECT_EQ(locked->target, c.target) << c.text;
      EXPECT_FALSE(locked->trainer_handle.has_value()) << c.text;
    });
  }
}

TEST(Handle, SensorsReplaceTheSourcesClearTheRetryDeadlinesAndAreLogged) {
  test::run([](rt::Executor) -> rt::Task<void> {
    test::LogCapture log;
    auto f = Fixture::make();
    for (int round = 0; round < 2; ++round) {  // a repeat of the same choice acts just the same
      {
        auto locked = co_await f.state->lock();
        locked->sensor_retry_at["AA:BB:CC:DD:EE:FF"] = rt::Clock::now() + 1h;
      }
      co_await spokewire::dispatch(R"({"t":"sensors","heart_rate":"AA:BB:CC:DD:EE:FF"})", f.context);
      auto locked = co_await f.state->lock();
      EXPECT_EQ(locked->sources, (spokewire::Sources{"trainer", "auto", "AA:BB:CC:DD:EE:FF"}));
      EXPECT_TRUE(locked->sensor_retry_at.empty());
    }
    const auto expected =
        R"(sensor sources sources=Sources { power: "trainer", cadence: "auto", heart_rate: "AA:BB:CC:DD:EE:FF" })";
    EXPECT_EQ(log.count(rt::log::Level::info, expected), 2u);
  });
}

TEST(Handle, BadMessageGetsTheReaderDescriptionAndChangesNothing) {
  test::run([](rt::Executor) -> rt::Task<void> {
    auto f = Fixture::make();
    co_await f.attach_trainer();
    co_await spokewire::dispatch("{}", f.context);
    co_await spokewire::dispatch(R"({"t":"erg","watts":150.0})", f.context);
    EXPECT_EQ(f.replies.try_receive(),
              R"({"message":"bad message: missing field `t` at line 1 column 2","t":"error"})");
    EXPECT_EQ(f.replies.try_receive(),
              R"({"message":"bad message: invalid type: floating point `150.0`, expected u16","t":"error"})");
    EXPECT_TRUE(f.commands_sent().empty());
    auto locked = co_await f.state->lock();
    EXPECT_EQ(locked->mode, trainer::Mode{trainer::Sim{0.0f}});
  });
}

// The session is the queue's only reader and waits for handle to finish, so
// a reply that finds the queue full must not wait for room.
TEST(Handle, BadMessageBurstNeverWaitsOnAFullQueue) {
  test::run([](rt::Executor) -> rt::Task<void> {
    test::LogCapture log;
    auto f = Fixture::make();
    for (int i = 0; i < 40; ++i) co_await spokewire::dispatch("not json", f.context);
    EXPECT_EQ(f.replies.size(), 16u);
    // A game that never reads can send such messages without end: the log
    // says so once a second, and then how many more there were.
    EXPECT_EQ(log.count(rt::log::Level::warn, "bad message reply dropped: outbound queue full"), 1u);
    // Room again: the next reply queues behind the ones already there.
    f.replies.try_receive();
    co_await spokewire::dispatch("[]", f.context);
    std::optional<std::string> last;
    while (auto reply = f.replies.try_receive()) last = std::move(reply);
    EXPECT_EQ(last, R"({"message":"bad message: missing field `t` at line 1 column 2","t":"error"})");
  });
}

TEST(Handle, ScanRunsOnItsOwnAndRepliesToThisSessionOnly) {
  test::run([](rt::Executor) -> rt::Task<void> {
    auto [gate, gate_rx] = rt::make_oneshot();
    auto f = Fixture::make(std::make_shared<test::NoAdapterCentral>(std::move(gate_rx)));
    co_await spokewire::dispatch(R"({"t":"scan"})", f.context);
    EXPECT_FALSE(f.replies.ready());  // handle did not wait for the scan
    gate.fire();
    auto reply = co_await f.replies.receive();
    EXPECT_EQ(reply, R"({"message":"scan failed: no Bluetooth adapter found","t":"error"})");
  });
}

TEST(Handle, ScanFinishingAfterItsSessionEndedIsDroppedQuietly) {
  test::run([](rt::Executor) -> rt::Task<void> {
    test::LogCapture log;
    auto [gate, gate_rx] = rt::make_oneshot();
    {
      auto f = Fixture::make(std::make_shared<test::NoAdapterCentral>(std::move(gate_rx)));
      co_await spokewire::dispatch(R"({"t":"scan"})", f.context);
    }
    gate.fire();
    co_await test::sleep_for(20ms);
    EXPECT_TRUE(log.events().empty());
  });
}

}  // namespace
