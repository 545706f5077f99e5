#include "central/virtual/models/device_model.hpp"

#include <gtest/gtest.h>

namespace central::virt {
namespace {

using std::chrono::seconds;

DeviceDescription description_of(Model model) {
  DeviceDescription description;
  description.address = "AA:BB:CC:DD:EE:FF";
  description.model = model;
  description.power_w = 150;
  description.cadence_rpm = 90.0;
  return description;
}

// The power a trainer's first notification reports (Indoor Bike Data or
// Cycling Power Measurement both carry it at bytes 6-7 or 2-3).
std::int16_t reported_power(DeviceModel& model) {
  const auto n = model.measure(seconds(1)).at(0);
  const std::size_t at = n.characteristic == uuids::indoor_bike_data ? 6 : 2;
  return static_cast<std::int16_t>(n.value.at(at) | (n.value.at(at + 1) << 8));
}

Bytes answer(DeviceModel& model, const Uuid& characteristic, Bytes request) {
  const auto answers = model.on_write(characteristic, request);
  EXPECT_EQ(answers.size(), 1u);
  if (answers.empty()) return {};
  EXPECT_EQ(answers[0].characteristic, characteristic);
  return answers[0].value;
}

TEST(FtmsTrainer, AnswersEveryRequestAndTakesErgTargetsOnceInControl) {
  auto description = description_of(Model::ftms_trainer);
  description.reject_opcodes = {0x07};
  description.reject_result = 0x04;
  auto trainer = make_model(description);
  const auto cp = uuids::fitness_machine_control_point;
  const struct {
    Bytes request;
    Bytes answer;
    std::int16_t power_after;
  } steps[] = {
      {{0x05, 0xC8, 0x00}, {0x80, 0x05, 0x05}, 150},  // not in control yet
      {{0x00}, {0x80, 0x00, 0x01}, 150},
      {{0x07}, {0x80, 0x07, 0x04}, 150},              // listed in reject_opcodes
      {{0x05, 0xC8, 0x00}, {0x80, 0x05, 0x01}, 200},
      {{0x05, 0xC8}, {0x80, 0x05, 0x03}, 200},         // parameter cut short
      {{0x11, 0x00, 0x00, 0xFA, 0x00, 0x28, 0x33}, {0x80, 0x11, 0x01}, 150},  // simulation replaces ERG
      {{0x42}, {0x80, 0x42, 0x02}, 150},               // not an FTMS request it knows
  };
  for (const auto& step : steps) {
    EXPECT_EQ(answer(*trainer, cp, step.request), step.answer) << int(step.request[0]);
    EXPECT_EQ(reported_power(*trainer), step.power_after) << int(step.request[0]);
  }
}

TEST(FtmsTrainer, ForgetsControlAndTargetWhenTheLinkGoes) {
  auto trainer = make_model(description_of(Model::ftms_trainer));
  const auto cp = uuids::fitness_machine_control_point;
  (void)trainer->on_write(cp, {0x00});
  (void)trainer->on_write(cp, {0x05, 0x2C, 0x01});
  EXPECT_EQ(trainer->power_w(), 300);
  trainer->on_disconnect();
  EXPECT_EQ(trainer->power_w(), 150);
  EXPECT_EQ(answer(*trainer, cp, {0x05, 0x2C, 0x01}), (Bytes{0x80, 0x05, 0x05}));
}

TEST(FtmsTrainer, MeasuresIndoorBikeDataAndOptionallyCyclingPower) {
  auto description = description_of(Model::ftms_trainer);
  EXPECT_EQ(make_model(description)->measure(seconds(1)).size(), 1u);
  description.with_cycling_power = true;
  auto trainer = make_model(description);
  EXPECT_EQ(trainer->characteristics(), (std::vector<Uuid>{uuids::indoor_bike_data, uuids::fitness_machine_control_point,
                                                            uuids::cycling_power_measurement}));
  const auto sent = trainer->measure(seconds(10));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].value, cycling_power(150, crank_count(90.0, seconds(10))));
}

TEST(WahooTrainer, IgnoresErgUntilUnlockedButAnswersEveryWrite) {
  auto trainer = make_model(description_of(Model::wahoo_trainer));
  const auto control = uuids::wahoo_trainer_control;
  const struct {
    Bytes request;
    std::int16_t power_after;
  } steps[] = {
      {{0x42, 0xC8, 0x00}, 150},  // locked
      {{0x20, 0x00, 0x00}, 150},  // wrong unlock code
      {{0x42, 0xC8, 0x00}, 150},
      {{0x20, 0xEE, 0xFC}, 150},
      {{0x42, 0xC8, 0x00}, 200},
      {{0x46, 0x66, 0x86}, 150},  // a grade leaves ERG
      {{0x42, 0xFA, 0x00}, 250},
      {{0x43, 0x34, 0x21, 0x28, 0x00, 0xFE, 0x01}, 150},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(answer(*trainer, control, step.request), (Bytes{0x01, step.request[0]}));
    EXPECT_EQ(reported_power(*trainer), step.power_after) << int(step.request[0]);
  }
  trainer->on_disconnect();
  (void)trainer->on_write(control, {0x42, 0xC8, 0x00});
  EXPECT_EQ(trainer->power_w(), 150) << "a new link must unlock again";
}

TEST(PowerMeter, FollowsATrainerScaledAndRounded) {
  auto description = description_of(Model::power_meter);
  description.follows = Follows{"11:22:33:44:55:66", 0.9};
  std::int16_t trainer_power = 205;
  auto meter = make_model(description, [&] { return trainer_power; });
  EXPECT_EQ(reported_power(*meter), 185);  // 184.5 rounds away from zero
  trainer_power = 150;
  EXPECT_EQ(reported_power(*meter), 135);
  EXPECT_EQ(reported_power(*make_model(description_of(Model::power_meter))), 150);
}

TEST(Sensors, ReportTheirMeasurement) {
  auto hr_description = description_of(Model::hr_strap);
  hr_description.heart_rate_bpm = 128;
  const auto hr = make_model(hr_description)->measure(seconds(3));
  ASSERT_EQ(hr.size(), 1u);
  EXPECT_EQ(hr[0].characteristic, uuids::heart_rate_measurement);
  EXPECT_EQ(hr[0].value, (Bytes{0x00, 128}));

  const auto csc = make_model(description_of(Model::csc_sensor))->measure(seconds(3));
  ASSERT_EQ(csc.size(), 1u);
  EXPECT_EQ(csc[0].value, csc_measurement(wheel_count(90.0, seconds(3)), crank_count(90.0, seconds(3))));

  EXPECT_TRUE(make_model(description_of(Model::generic))->measure(seconds(3)).empty());
}

}  // namespace
}  // namespace central::virt
