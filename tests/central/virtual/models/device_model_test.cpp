#include "central/virtual/models/device_model.hpp"

#include <gtest/gtest.h>

#include "central/virtual/models/fitness_machine.hpp"

#include <algorithm>
#include <string>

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

const auto cp = uuids::fitness_machine_control_point;
const auto status = uuids::fitness_machine_status;
constexpr LinkAge never{0};

// The values a write is answered with, each with its characteristic.
std::vector<Notification> answers(DeviceModel& model, const Uuid& characteristic, const Bytes& request,
                                  LinkAge now = never) {
  return model.on_write(characteristic, request, now);
}

Bytes answer(DeviceModel& model, const Uuid& characteristic, const Bytes& request, LinkAge now = never) {
  const auto all = answers(model, characteristic, request, now);
  if (all.empty() || all[0].characteristic != characteristic) return {};
  return all[0].value;
}

std::vector<Bytes> sent_on(const std::vector<Notification>& notifications, const Uuid& characteristic) {
  std::vector<Bytes> values;
  for (const auto& n : notifications) {
    if (n.characteristic == characteristic) values.push_back(n.value);
  }
  return values;
}

std::vector<std::string> names_of(const std::vector<OwnAction>& actions) {
  std::vector<std::string> names;
  for (const auto& action : actions) names.push_back(action.what);
  return names;
}

TEST(FtmsTrainer, AnswersEveryRequestReportsItsStatusAndTakesTargetsOnceInControl) {
  auto description = description_of(Model::ftms_trainer);
  description.reject_opcodes = {0x07};
  description.reject_result = 0x04;
  auto trainer = make_model(description);
  const struct {
    Bytes request;
    Bytes answer;
    std::vector<Bytes> status;
    std::int16_t power_after;
  } steps[] = {
      {{0x05, 0xC8, 0x00}, {0x80, 0x05, 0x05}, {}, 150},  // not in control yet
      {{0x00}, {0x80, 0x00, 0x01}, {}, 150},
      {{0x07}, {0x80, 0x07, 0x04}, {}, 150},  // listed in reject_opcodes
      {{0x05, 0xC8, 0x00}, {0x80, 0x05, 0x01}, {{0x08, 0xC8, 0x00}}, 200},
      {{0x05, 0xC8}, {0x80, 0x05, 0x03}, {}, 200},  // parameter cut short
      {{0x11, 0x00, 0x00, 0xFA, 0x00, 0x28, 0x33, 0x99}, {0x80, 0x11, 0x01},
       {{0x12, 0x00, 0x00, 0xFA, 0x00, 0x28, 0x33}}, 150},  // simulation replaces ERG
      {{0x03, 0x32, 0x00}, {0x80, 0x03, 0x01}, {{0x06, 0x32, 0x00}}, 150},  // inclination 5 %
      {{0x03, 0x2C, 0x01}, {0x80, 0x03, 0x03}, {}, 150},                    // 30 % is beyond its range
      {{0x04, 0x64}, {0x80, 0x04, 0x01}, {{0x07, 0x64}}, 150},              // resistance level 10
      {{0x04, 0xFA}, {0x80, 0x04, 0x03}, {}, 150},
      {{0x05, 0x2C, 0x01}, {0x80, 0x05, 0x01}, {{0x08, 0x2C, 0x01}}, 300},
      {{0x01}, {0x80, 0x01, 0x01}, {{0x01}}, 150},  // a reset forgets control and target
      {{0x05, 0xC8, 0x00}, {0x80, 0x05, 0x05}, {}, 150},
      {{0x42}, {0x80, 0x42, 0x02}, {}, 150},  // not an FTMS request it knows
  };
  for (const auto& step : steps) {
    const auto sent = answers(*trainer, cp, step.request);
    EXPECT_EQ(sent_on(sent, cp), std::vector<Bytes>{step.answer}) << int(step.request[0]);
    EXPECT_EQ(sent_on(sent, status), step.status) << int(step.request[0]);
    EXPECT_EQ(reported_power(*trainer), step.power_after) << int(step.request[0]);
  }
}

TEST(FtmsTrainer, ForgetsControlAndTargetWhenTheLinkGoes) {
  auto trainer = make_model(description_of(Model::ftms_trainer));
  (void)answers(*trainer, cp, {0x00});
  (void)answers(*trainer, cp, {0x05, 0x2C, 0x01});
  EXPECT_EQ(trainer->power_w(), 300);
  trainer->on_disconnect();
  EXPECT_EQ(trainer->power_w(), 150);
  EXPECT_EQ(answer(*trainer, cp, {0x05, 0x2C, 0x01}), (Bytes{0x80, 0x05, 0x05}));
}

// What a trainer offers decides what it exposes, what reads give and which
// targets it takes.
TEST(FtmsTrainer, OffersItsFeaturesAndRangesAndRefusesOtherTargets) {
  const Bytes erg_200{0x05, 0xC8, 0x00};
  const Bytes grade{0x11, 0x00, 0x00, 0xFA, 0x00, 0x28, 0x33};
  const Bytes incline{0x03, 0x32, 0x00};
  const Bytes resistance{0x04, 0x64};
  const struct {
    const char* what;
    TargetFeatures features;
    std::optional<TargetRange> power_range;
    Bytes feature_value;
    std::vector<Uuid> ranges;
    Bytes results;  // for erg 200 W, a grade, an inclination, a resistance level
  } cases[] = {
      {"everything", {}, std::nullopt, {0x02, 0x40, 0x00, 0x00, 0x0E, 0x20, 0x00, 0x00},
       {uuids::supported_inclination_range, uuids::supported_resistance_level_range}, {0x01, 0x01, 0x01, 0x01}},
      {"simulation only", {false, true, false, false}, TargetRange{0, 2000, 5},
       {0x02, 0x40, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00}, {}, {0x02, 0x01, 0x02, 0x02}},
      {"power with a range", {true, false, false, false}, TargetRange{0, 2000, 5},
       {0x02, 0x40, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00}, {uuids::supported_power_range}, {0x01, 0x02, 0x02, 0x02}},
      {"nothing", {false, false, false, false}, std::nullopt, {0x02, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {},
       {0x02, 0x02, 0x02, 0x02}},
  };
  const std::vector<Uuid> range_uuids{uuids::supported_power_range, uuids::supported_inclination_range,
                                      uuids::supported_resistance_level_range};
  for (const auto& c : cases) {
    auto description = description_of(Model::ftms_trainer);
    description.features = c.features;
    description.power_range = c.power_range;
    auto trainer = make_model(description);
    EXPECT_EQ(trainer->read(uuids::fitness_machine_feature), c.feature_value) << c.what;
    std::vector<Uuid> ranges;
    for (const auto& uuid : trainer->characteristics()) {
      if (std::find(range_uuids.begin(), range_uuids.end(), uuid) != range_uuids.end()) ranges.push_back(uuid);
    }
    EXPECT_EQ(ranges, c.ranges) << c.what;
    for (const auto& uuid : range_uuids) {
      const bool exposed = std::count(ranges.begin(), ranges.end(), uuid) == 1;
      EXPECT_EQ(trainer->read(uuid).has_value(), exposed) << c.what;
    }
    (void)answers(*trainer, cp, {0x00});
    Bytes results;
    for (const auto* request : {&erg_200, &grade, &incline, &resistance}) {
      results.push_back(answer(*trainer, cp, *request).at(2));
    }
    EXPECT_EQ(results, c.results) << c.what;
  }
}

TEST(FtmsTrainer, ServesItsRangesAndAnswersATargetOutsideThePowerRangeInvalid) {
  auto description = description_of(Model::ftms_trainer);
  description.power_range = TargetRange{0, 2000, 5};
  auto trainer = make_model(description);
  EXPECT_EQ(trainer->read(uuids::supported_power_range), (Bytes{0x00, 0x00, 0xD0, 0x07, 0x05, 0x00}));
  EXPECT_EQ(trainer->read(uuids::supported_inclination_range), (Bytes{0x9C, 0xFF, 0xC8, 0x00, 0x01, 0x00}));
  EXPECT_EQ(trainer->read(uuids::supported_resistance_level_range), (Bytes{0x00, 0x00, 0xC8, 0x00, 0x0A, 0x00}));
  EXPECT_EQ(trainer->read(cp), std::nullopt);
  (void)answers(*trainer, cp, {0x00});
  const struct {
    Bytes request;
    std::uint8_t result;
    std::int16_t power_after;
  } steps[] = {
      {{0x05, 0xD0, 0x07}, 0x01, 2000},
      {{0x05, 0xB8, 0x0B}, 0x03, 2000},  // 3000 W: the old target stays
      {{0x05, 0xFF, 0xFF}, 0x03, 2000},  // -1 W
      {{0x05, 0x00, 0x00}, 0x01, 0},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(answer(*trainer, cp, step.request), (Bytes{0x80, 0x05, step.result}));
    EXPECT_EQ(trainer->power_w(), step.power_after);
  }
}

TEST(FtmsTrainer, WithoutTheStatusCharacteristicSendsNoStatus) {
  auto description = description_of(Model::ftms_trainer);
  description.status_characteristic = false;
  description.revoke_control_after = seconds(1);
  auto trainer = make_model(description);
  const auto exposed = trainer->characteristics();
  EXPECT_EQ(std::count(exposed.begin(), exposed.end(), status), 0);
  (void)answers(*trainer, cp, {0x00});
  EXPECT_EQ(answers(*trainer, cp, {0x05, 0xC8, 0x00}).size(), 1u);
  const auto actions = trainer->act(seconds(1));
  ASSERT_EQ(names_of(actions), std::vector<std::string>{"control revoked"});
  EXPECT_TRUE(actions[0].sent.empty());
  EXPECT_EQ(answer(*trainer, cp, {0x05, 0xC8, 0x00}), (Bytes{0x80, 0x05, 0x05})) << "control is lost all the same";
}

TEST(FtmsTrainer, RefusesTheFirstControlRequestsOfEachLink) {
  auto description = description_of(Model::ftms_trainer);
  description.refuse_control_times = 2;
  auto trainer = make_model(description);
  for (int link = 0; link < 2; ++link) {
    std::vector<Bytes> results;
    for (int i = 0; i < 3; ++i) results.push_back(answer(*trainer, cp, {0x00}));
    EXPECT_EQ(results, (std::vector<Bytes>{{0x80, 0x00, 0x05}, {0x80, 0x00, 0x05}, {0x80, 0x00, 0x01}}));
    EXPECT_EQ(answer(*trainer, cp, {0x05, 0xC8, 0x00}), (Bytes{0x80, 0x05, 0x01}));
    trainer->on_disconnect();
  }
}

// Each timed fault: when it falls due, what the trainer then sends, and how
// it answers the bridge's target afterwards. Each happens once per link.
TEST(FtmsTrainer, TimedFaultsActOnceWhenDue) {
  const Bytes erg_250{0x05, 0xFA, 0x00};
  const struct {
    const char* what;
    void (*describe)(DeviceDescription&);
    LinkAge due;  // control is granted at 1 s
    Bytes status;
    std::int16_t power_after;
    std::uint8_t target_result_after;
  } cases[] = {
      {"control revoked", [](DeviceDescription& d) { d.revoke_control_after = seconds(4); }, seconds(5), {0xFF}, 250,
       0x05},
      {"reset", [](DeviceDescription& d) { d.reset_after = seconds(4); }, seconds(4), {0x01}, 150, 0x05},
      {"target power set by another app",
       [](DeviceDescription& d) { d.external_target = ExternalTarget{std::chrono::milliseconds(4000), 100}; },
       seconds(4), {0x08, 0x64, 0x00}, 100, 0x01},
  };
  for (const auto& c : cases) {
    auto description = description_of(Model::ftms_trainer);
    c.describe(description);
    auto trainer = make_model(description);
    for (int link = 0; link < 2; ++link) {
      (void)answers(*trainer, cp, {0x00}, seconds(1));
      (void)answers(*trainer, cp, erg_250, seconds(1));
      EXPECT_EQ(trainer->next_action(), c.due) << c.what;
      EXPECT_TRUE(trainer->act(c.due - std::chrono::milliseconds(1)).empty()) << c.what;
      const auto actions = trainer->act(c.due);
      ASSERT_EQ(names_of(actions), std::vector<std::string>{c.what});
      EXPECT_EQ(sent_on(actions[0].sent, status), std::vector<Bytes>{c.status}) << c.what;
      EXPECT_EQ(trainer->power_w(), c.power_after) << c.what;
      EXPECT_EQ(answer(*trainer, cp, erg_250, c.due), (Bytes{0x80, 0x05, c.target_result_after})) << c.what;
      (void)answers(*trainer, cp, {0x00}, seconds(10));
      EXPECT_EQ(trainer->next_action(), std::nullopt) << c.what << ": once per link";
      trainer->on_disconnect();
    }
  }
}

TEST(FtmsTrainer, AnotherAppThatKeepsAtItSetsItsTargetAtItsPeriodUntilItStops) {
  auto description = description_of(Model::ftms_trainer);
  description.external_target =
      ExternalTarget{std::chrono::milliseconds(4000), 100, std::chrono::milliseconds(1000), std::chrono::milliseconds(6500)};
  auto trainer = make_model(description);
  for (int link = 0; link < 2; ++link) {
    std::vector<LinkAge> dues;
    while (const auto due = trainer->next_action()) {
      dues.push_back(*due);
      const auto actions = trainer->act(*due);
      ASSERT_EQ(names_of(actions), std::vector<std::string>{"target power set by another app"});
      EXPECT_EQ(sent_on(actions[0].sent, status), (std::vector<Bytes>{{0x08, 0x64, 0x00}}));
      EXPECT_EQ(trainer->power_w(), 100);
      (void)answers(*trainer, cp, {0x00}, *due);
      (void)answers(*trainer, cp, {0x05, 0xFA, 0x00}, *due);  // the bridge sets its own back
      EXPECT_EQ(trainer->power_w(), 250);
    }
    EXPECT_EQ(dues, (std::vector<LinkAge>{seconds(4), seconds(5), seconds(6)})) << "link " << link;
    trainer->on_disconnect();
  }
}

// A trainer that holds power in steps of its own says so in its echo: the
// bridge's 203 W is 205 W to it.
TEST(FtmsTrainer, HoldsAndEchoesAPowerTargetRoundedToItsStep) {
  auto description = description_of(Model::ftms_trainer);
  description.status_echo_step_w = 5;
  auto trainer = make_model(description);
  (void)answers(*trainer, cp, {0x00});
  const struct {
    std::int16_t written;
    std::int16_t held;
  } steps[] = {{203, 205}, {202, 200}, {200, 200}, {2, 0}, {3, 5}, {32767, 32765}};
  for (const auto& step : steps) {
    const auto sent = answers(*trainer, cp, {0x05, static_cast<std::uint8_t>(step.written), static_cast<std::uint8_t>(step.written >> 8)});
    EXPECT_EQ(sent_on(sent, cp), (std::vector<Bytes>{{0x80, 0x05, 0x01}})) << step.written;
    EXPECT_EQ(sent_on(sent, status), std::vector<Bytes>{status_notification(0x08, little_endian(step.held))}) << step.written;
    EXPECT_EQ(trainer->power_w(), step.held) << step.written;
  }
}

// Requests the world file refuses or loses, in both control protocols; the
// first few of each link only where it says so.
TEST(Trainers, RefuseOrLoseTheRequestsTheWorldFileNames) {
  const Bytes ftms_erg{0x05, 0xC8, 0x00};
  const Bytes wahoo_erg{0x42, 0xC8, 0x00};
  const struct {
    const char* what;
    Model model;
    void (*describe)(DeviceDescription&);
    std::vector<Bytes> set_up;  // control, taken as usual
    Bytes request;
    std::vector<std::vector<Bytes>> answers;  // to the request, three times on each link
    std::vector<std::int16_t> power;          // after each
  } cases[] = {
      {"FTMS, refused with its own failure", Model::ftms_trainer,
       [](DeviceDescription& d) { d.reject_opcodes = {0x05}; }, {{0x00}}, ftms_erg,
       {{{0x80, 0x05, 0x04}}, {{0x80, 0x05, 0x04}}, {{0x80, 0x05, 0x04}}}, {150, 150, 150}},
      {"FTMS, refused twice with 0x03", Model::ftms_trainer,
       [](DeviceDescription& d) {
         d.reject_opcodes = {0x05};
         d.reject_result = 0x03;
         d.reject_first_times = 2;
       },
       {{0x00}}, ftms_erg, {{{0x80, 0x05, 0x03}}, {{0x80, 0x05, 0x03}}, {{0x80, 0x05, 0x01}}}, {150, 150, 200}},
      {"FTMS, never answered", Model::ftms_trainer, [](DeviceDescription& d) { d.unanswered_opcodes = {0x05}; },
       {{0x00}}, ftms_erg, {{}, {}, {}}, {150, 150, 150}},
      {"Wahoo, ERG refused", Model::wahoo_trainer, [](DeviceDescription& d) { d.reject_opcodes = {0x42}; },
       {{0x20, 0xEE, 0xFC}}, wahoo_erg, {{{0x00, 0x42}}, {{0x00, 0x42}}, {{0x00, 0x42}}}, {150, 150, 150}},
      {"Wahoo, ERG refused once", Model::wahoo_trainer,
       [](DeviceDescription& d) {
         d.reject_opcodes = {0x42};
         d.reject_first_times = 1;
       },
       {{0x20, 0xEE, 0xFC}}, wahoo_erg, {{{0x00, 0x42}}, {{0x01, 0x42}}, {{0x01, 0x42}}}, {150, 200, 200}},
      {"Wahoo, never answered", Model::wahoo_trainer, [](DeviceDescription& d) { d.unanswered_opcodes = {0x42}; },
       {{0x20, 0xEE, 0xFC}}, wahoo_erg, {{}, {}, {}}, {150, 150, 150}},
  };
  for (const auto& c : cases) {
    auto description = description_of(c.model);
    c.describe(description);
    auto trainer = make_model(description);
    const auto control = *trainer->control_point();
    for (int link = 0; link < 2; ++link) {
      for (const auto& request : c.set_up) (void)answers(*trainer, control.uuid, request);
      for (std::size_t i = 0; i < c.answers.size(); ++i) {
        EXPECT_EQ(sent_on(answers(*trainer, control.uuid, c.request), control.uuid), c.answers[i])
            << c.what << ", request " << i << ", link " << link;
        EXPECT_EQ(trainer->power_w(), c.power[i]) << c.what << ", request " << i << ", link " << link;
      }
      trainer->on_disconnect();
    }
  }
}

// What chaos makes each trainer do: the next request refused or lost, or an
// action of its own with the status it sends.
TEST(Trainers, SufferTheChaosTheyOffer) {
  const Bytes erg_200{0x05, 0xC8, 0x00};
  auto ftms = make_model(description_of(Model::ftms_trainer));
  const auto offered = ftms->chaos_choices();
  for (const std::uint8_t result : {0x02, 0x03, 0x04, 0x05}) {
    EXPECT_EQ(std::count(offered.begin(), offered.end(), ChaosChoice{ChaosKind::refused, result}), 1) << int(result);
  }
  (void)answers(*ftms, cp, {0x00});
  EXPECT_TRUE(ftms->suffer({seconds(1), {ChaosKind::refused, 0x03}}, seconds(1)).empty());
  EXPECT_EQ(answer(*ftms, cp, erg_200), (Bytes{0x80, 0x05, 0x03}));
  EXPECT_EQ(answer(*ftms, cp, erg_200), (Bytes{0x80, 0x05, 0x01})) << "only the next request";
  (void)ftms->suffer({seconds(2), {ChaosKind::unanswered}}, seconds(2));
  EXPECT_TRUE(answers(*ftms, cp, {0x05, 0x2C, 0x01}).empty());
  EXPECT_EQ(ftms->power_w(), 200) << "a lost request is not carried out";

  const struct {
    ChaosFault fault;
    const char* action;
    Bytes status;
    std::int16_t power_after;
    std::uint8_t target_result_after;
  } actions[] = {
      {{seconds(3), {ChaosKind::other_app_target}, 120}, "target power set by another app", {0x08, 0x78, 0x00}, 120,
       0x01},
      {{seconds(4), {ChaosKind::control_lost}}, "control revoked", {0xFF}, 200, 0x05},
      {{seconds(5), {ChaosKind::reset}}, "reset", {0x01}, 150, 0x05},
  };
  for (const auto& a : actions) {
    (void)answers(*ftms, cp, {0x00});
    (void)answers(*ftms, cp, erg_200);
    const auto done = ftms->suffer(a.fault, a.fault.at);
    ASSERT_EQ(names_of(done), std::vector<std::string>{a.action});
    EXPECT_EQ(sent_on(done[0].sent, status), std::vector<Bytes>{a.status}) << a.action;
    EXPECT_EQ(ftms->power_w(), a.power_after) << a.action;
    EXPECT_EQ(answer(*ftms, cp, erg_200), (Bytes{0x80, 0x05, a.target_result_after})) << a.action;
  }

  auto wahoo = make_model(description_of(Model::wahoo_trainer));
  EXPECT_EQ(wahoo->chaos_choices(), (std::vector<ChaosChoice>{{ChaosKind::refused, 0x00}, {ChaosKind::unanswered}}));
  (void)answers(*wahoo, uuids::wahoo_trainer_control, {0x20, 0xEE, 0xFC});
  (void)wahoo->suffer({seconds(1), {ChaosKind::refused, 0x00}}, seconds(1));
  EXPECT_EQ(answer(*wahoo, uuids::wahoo_trainer_control, {0x42, 0xC8, 0x00}), (Bytes{0x00, 0x42}));
  EXPECT_EQ(wahoo->power_w(), 150);
}

TEST(FtmsTrainer, RevocationCountsFromTheFirstGrantNotFromRepeatedRequests) {
  auto description = description_of(Model::ftms_trainer);
  description.revoke_control_after = seconds(4);
  auto trainer = make_model(description);
  EXPECT_EQ(trainer->next_action(), std::nullopt) << "nothing to revoke before a grant";
  (void)answers(*trainer, cp, {0x00}, seconds(1));
  (void)answers(*trainer, cp, {0x00}, seconds(3));
  EXPECT_EQ(trainer->next_action(), LinkAge(seconds(5)));
}

TEST(FtmsTrainer, MeasuresIndoorBikeDataAndOptionallyCyclingPower) {
  auto description = description_of(Model::ftms_trainer);
  EXPECT_EQ(make_model(description)->measure(seconds(1)).size(), 1u);
  description.with_cycling_power = true;
  auto trainer = make_model(description);
  EXPECT_EQ(trainer->characteristics(),
            (std::vector<Uuid>{uuids::indoor_bike_data, uuids::fitness_machine_control_point,
                               uuids::fitness_machine_feature, uuids::fitness_machine_status,
                               uuids::supported_inclination_range, uuids::supported_resistance_level_range,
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
  (void)answers(*trainer, control, {0x42, 0xC8, 0x00});
  EXPECT_EQ(trainer->power_w(), 150) << "a new link must unlock again";
}

TEST(WahooTrainer, RefusesTheFirstUnlocksOfEachLink) {
  auto description = description_of(Model::wahoo_trainer);
  description.refuse_control_times = 2;
  auto trainer = make_model(description);
  const auto control = uuids::wahoo_trainer_control;
  const Bytes unlock{0x20, 0xEE, 0xFC};
  const Bytes erg_200{0x42, 0xC8, 0x00};
  for (int link = 0; link < 2; ++link) {
    std::vector<Bytes> results;
    for (int i = 0; i < 2; ++i) {
      results.push_back(answer(*trainer, control, unlock));
      (void)answers(*trainer, control, erg_200);
      EXPECT_EQ(trainer->power_w(), 150) << "still locked";
    }
    results.push_back(answer(*trainer, control, unlock));
    EXPECT_EQ(results, (std::vector<Bytes>{{0x00, 0x20}, {0x00, 0x20}, {0x01, 0x20}}));
    (void)answers(*trainer, control, erg_200);
    EXPECT_EQ(trainer->power_w(), 200);
    trainer->on_disconnect();
  }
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
