#include "spokewire/bridge/state_report.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/fake_devices.hpp"

namespace spokewire {
namespace {

trainer::Telemetry running_ftms() {
  trainer::Telemetry telemetry;
  telemetry.connected = true;
  telemetry.device = "KICKR CORE 1234";
  telemetry.control = trainer::ControlProtocol::Ftms;
  return telemetry;
}

// "connecting" names the wanted trainer until one runs, between attempts too.
TEST(StateReport, ConnectingNamesTheWantedTrainerUntilOneRuns) {
  struct Case {
    TrainerTarget target;
    bool attempt_in_flight;
    std::optional<std::string> connecting;
  };
  const Case cases[] = {
      {target::None{}, false, std::nullopt},
      {target::Sim{}, true, "sim"},
      {target::Device{"KICKR"}, true, "KICKR"},
      {target::Device{"C4:DE:11:22:33:44"}, false, "C4:DE:11:22:33:44"},
  };
  for (const auto& c : cases) {
    State state(c.target);
    state.trainer_connecting = c.attempt_in_flight;
    const auto report = report_state(state);
    EXPECT_EQ(report.connecting, c.connecting);
    EXPECT_FALSE(report.trainer);
  }
}

TEST(StateReport, RunningTrainerWithItsIdNameAndControl) {
  State state(target::Device{"KICKR"});
  state.mode = trainer::Erg{230};
  state.weight = 80.0f;
  state.sim_power_set = 150;
  auto [fake, handle] = test::fake_trainer(running_ftms());
  handle.id = "C4:DE:11:22:33:44";
  state.trainer_handle.emplace(std::move(handle));

  const auto report = report_state(state);
  EXPECT_EQ(report.mode, trainer::Mode{trainer::Erg{230}});
  EXPECT_EQ(report.weight_kg, 80.0f);
  EXPECT_EQ(report.sim_power, 150);
  EXPECT_FALSE(report.connecting);
  ASSERT_TRUE(report.trainer);
  EXPECT_EQ(report.trainer->id, "C4:DE:11:22:33:44");
  EXPECT_EQ(report.trainer->name, "KICKR CORE 1234");
  EXPECT_EQ(report.trainer->protocol, trainer::ControlProtocol::Ftms);
  EXPECT_EQ(report.trainer->control.control, trainer::ControlState::none);

  fake.end();  // a trainer whose task ended is not running: the bridge tries again
  EXPECT_FALSE(report_state(state).trainer);
  EXPECT_EQ(report_state(state).connecting, "KICKR");
}

TEST(StateReport, ScanningWhileAScanHoldsItsToken) {
  State state(target::None{});
  auto running = state.scans.token();
  EXPECT_TRUE(report_state(state).scanning);
  running.reset();
  EXPECT_FALSE(report_state(state).scanning);
}

// Watchers are woken only when something they would see changed.
TEST(StateReport, PublishedOnlyWhenItChanged) {
  State state(target::None{});
  auto watcher = state.state_feed.subscribe();
  EXPECT_TRUE(publish_state(state));
  EXPECT_TRUE(watcher.has_changed());
  watcher.mark_seen();
  EXPECT_FALSE(publish_state(state));
  EXPECT_FALSE(watcher.has_changed());

  state.weight = 80.0f;
  EXPECT_TRUE(publish_state(state));
  EXPECT_TRUE(watcher.has_changed());
  EXPECT_EQ(*watcher.borrow(), state_text(report_state(state)));
  watcher.mark_seen();

  // A source falling silent, or sending again, is news of its own.
  for (const bool silent : {true, false}) {
    state.stale.power = silent;
    EXPECT_TRUE(publish_state(state)) << silent;
    EXPECT_TRUE(watcher.has_changed()) << silent;
    EXPECT_EQ(report_state(state).stale.power, silent);
    watcher.mark_seen();
  }
}

TEST(StateFeed, WhatTheMessageLeavesOutChangesNothing) {
  StateFeed feed;
  auto watcher = feed.subscribe();
  StateReport report;
  report.trainer = TrainerReport{"C4:DE:11:22:33:44", "KICKR CORE 1234", trainer::ControlProtocol::Ftms, {}};
  EXPECT_TRUE(feed.offer(report));
  watcher.mark_seen();
  report.trainer->control.inclination_range = trainer::LevelRange{-10.0f, 20.0f, 0.1f};
  EXPECT_FALSE(feed.offer(report));
  EXPECT_FALSE(watcher.has_changed());
  report.trainer->control.control = trainer::ControlState::granted;
  EXPECT_TRUE(feed.offer(report));
}

}  // namespace
}  // namespace spokewire
