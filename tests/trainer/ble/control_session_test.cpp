#include "trainer/ble/control_session.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/log_capture.hpp"
#include "trainer/codec/ftms.hpp"
#include "trainer/codec/wahoo.hpp"

namespace trainer::ble {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Level = rt::log::Level;
namespace ftms = codec::ftms;
namespace wahoo = codec::wahoo;

const Bytes erg_100{0x05, 0x64, 0x00};
const Bytes erg_200{0x05, 0xC8, 0x00};
const Bytes erg_300{0x05, 0x2C, 0x01};
Bytes erg_250() { return ftms::set_target_power(250); }

// A session on a clock the test moves, with the writes it asked for and what
// it told the game.
class Trainer {
 public:
  Trainer(ControlProtocol protocol, Mode mode, float weight_kg = 80.0f, TrainerCapabilities capabilities = {})
      : session_(protocol,
                 protocol == ControlProtocol::Ftms ? central::uuids::fitness_machine_control_point
                                                   : central::uuids::wahoo_trainer_control,
                 mode, weight_kg, capabilities, ControlTiming{},
                 [this](const ControlNotice& notice) {
                   notices.push_back(notice);
                   notice_times.push_back(now);
                 }),
        protocol_(protocol) {}

  ControlSession& session() { return session_; }
  void set_mode(Mode mode) { session_.set_mode(mode, now); }
  void set_weight(float kg) { session_.set_weight(kg, now); }
  void wait(rt::Clock::duration d) {
    now += d;
    session_.on_time(now);
  }

  // The next write, if the session has one now.
  std::optional<Bytes> next() {
    auto write = session_.next(now);
    if (!write) return std::nullopt;
    last_id = write->id;
    return write->bytes;
  }
  void acknowledge(const rt::Status& status = {}) { session_.on_written(last_id, status, now); }
  void answer(const Bytes& request, std::uint8_t result = 0x01) {
    const Bytes value = protocol_ == ControlProtocol::Ftms ? Bytes{0x80, request.at(0), result}
                                                           : Bytes{result, request.at(0)};
    session_.on_answer(value, now);
  }
  void status(const Bytes& value) { session_.on_status(value, now); }
  // Acknowledges and answers with success the writes until the session is idle.
  std::vector<Bytes> run() {
    std::vector<Bytes> written;
    while (auto bytes = next()) {
      written.push_back(*bytes);
      acknowledge();
      answer(*bytes);
    }
    return written;
  }
  // Once the set-up is held and its echoes can no longer come, the game
  // asks for `watts`: the write goes out and is acknowledged, its answer owed.
  void erg_in_flight(std::uint16_t watts) {
    run();
    wait(5s);
    set_mode(Erg{watts});
    EXPECT_EQ(next(), ftms::set_target_power(static_cast<std::int16_t>(watts)));
    acknowledge();
  }
  // How long after now the session next writes, waiting at most `limit`.
  std::optional<rt::Clock::duration> time_to_next_write(rt::Clock::duration limit = 1min) {
    const auto from = now;
    while (now - from <= limit) {
      if (auto bytes = next()) {
        pending = *bytes;
        return now - from;
      }
      const auto deadline = session_.deadline();
      if (!deadline || *deadline <= now) return std::nullopt;
      wait(*deadline - now);
    }
    return std::nullopt;
  }

  rt::Clock::time_point now = rt::Clock::time_point{} + 1h;
  std::uint64_t last_id = 0;
  Bytes pending;  // the write time_to_next_write found
  std::vector<ControlNotice> notices;
  std::vector<rt::Clock::time_point> notice_times;

 private:
  ControlSession session_;
  ControlProtocol protocol_;
};

TEST(ControlSession, FtmsSetUpWaitsForEachAnswerBeforeTheNextWrite) {
  Trainer trainer(ControlProtocol::Ftms, Erg{100});
  EXPECT_EQ(trainer.next(), ftms::request_control());
  trainer.acknowledge();
  EXPECT_EQ(trainer.next(), std::nullopt) << "control not granted yet";
  trainer.answer(ftms::request_control());
  EXPECT_EQ(trainer.next(), ftms::start_or_resume());
  trainer.answer(ftms::start_or_resume());  // an answer may come before the acknowledgement
  EXPECT_EQ(trainer.next(), std::nullopt);
  trainer.acknowledge();
  EXPECT_EQ(trainer.run(), std::vector<Bytes>{erg_100});
}

TEST(ControlSession, OnlyTheNewestPendingModeIsWritten) {
  Trainer trainer(ControlProtocol::Ftms, Erg{100});
  trainer.run();
  trainer.set_mode(Erg{200});
  ASSERT_EQ(trainer.next(), erg_200);
  // Three more targets while the trainer works on 200 W: only the last goes out.
  trainer.set_mode(Sim{3.0f});
  trainer.set_mode(Erg{100});
  trainer.set_mode(Erg{300});
  trainer.set_weight(70.0f);  // an FTMS trainer takes no weight
  EXPECT_EQ(trainer.next(), std::nullopt);
  trainer.acknowledge();
  trainer.answer(erg_200);
  EXPECT_EQ(trainer.run(), std::vector<Bytes>{erg_300});
}

TEST(ControlSession, AnswerForAnotherRequestDoesNotEndTheProcedure) {
  Trainer trainer(ControlProtocol::Ftms, Erg{100});
  trainer.run();
  trainer.set_mode(Erg{200});
  trainer.next();
  trainer.acknowledge();
  trainer.answer(ftms::request_control());  // a late answer to something earlier
  trainer.set_mode(Erg{300});
  EXPECT_EQ(trainer.next(), std::nullopt);
  trainer.answer(erg_200);
  EXPECT_EQ(trainer.next(), erg_300);
}

// The unanswered write's answer may still come for 5 s: the next write of its
// kind waits for that, so that no answer is credited to the wrong write.
TEST(ControlSession, UnansweredWriteFailsAfterThreeSecondsAndTheNewestTargetFollowsOnceItsAnswerCannotCome) {
  test::LogCapture log(rt::log::trainer_ble);
  Trainer trainer(ControlProtocol::Ftms, Erg{100});
  trainer.run();
  trainer.set_mode(Erg{200});
  trainer.next();
  trainer.acknowledge();
  trainer.set_mode(Erg{300});
  EXPECT_EQ(trainer.session().deadline(), trainer.now + 3s);
  trainer.wait(2999ms);
  EXPECT_EQ(trainer.next(), std::nullopt);
  trainer.wait(1ms);
  EXPECT_TRUE(log.has(Level::warn, "trainer did not answer erg 200 W"));
  EXPECT_EQ(trainer.time_to_next_write(), 2s);
  EXPECT_EQ(trainer.pending, erg_300);
}

TEST(ControlSession, ALateAnswerIsCreditedToTheWriteThatCausedItNotToTheNextTarget) {
  Trainer trainer(ControlProtocol::Ftms, Erg{100});
  trainer.run();
  trainer.set_mode(Erg{200});
  ASSERT_EQ(trainer.next(), erg_200);
  trainer.acknowledge();
  trainer.set_mode(Erg{300});
  trainer.wait(3500ms);
  trainer.answer(erg_200);  // late, but still the answer to 200 W
  EXPECT_EQ(trainer.session().status().confirmed, Mode{Erg{200}});
  ASSERT_EQ(trainer.next(), erg_300);
  trainer.acknowledge();
  trainer.answer(erg_300, 0x03);
  EXPECT_EQ(trainer.session().status().confirmed, Mode{Erg{200}}) << "the trainer still holds 200 W";
  ASSERT_EQ(trainer.notices.size(), 1u);
  EXPECT_EQ(trainer.notices[0], (ControlNotice{ControlNotice::Kind::rejected_target, Erg{300}, 0x03}));
}

TEST(ControlSession, AnAnswerOwedFromBeforeAResetCountsForNothing) {
  Trainer trainer(ControlProtocol::Ftms, Erg{100});
  EXPECT_EQ(trainer.run(), (std::vector<Bytes>{ftms::request_control(), ftms::start_or_resume(), erg_100}));
  trainer.set_mode(Erg{200});
  ASSERT_EQ(trainer.next(), erg_200);
  trainer.acknowledge();
  trainer.status({0x01});  // reset while 200 W is owed its answer
  ASSERT_EQ(trainer.next(), ftms::request_control()) << "at once";
  trainer.acknowledge();
  trainer.answer(erg_200);  // the answer from before the reset
  EXPECT_EQ(trainer.session().status().confirmed, std::nullopt);
  trainer.answer(ftms::request_control());
  EXPECT_EQ(trainer.run(), (std::vector<Bytes>{ftms::start_or_resume(), erg_200}));
  EXPECT_EQ(trainer.session().status().confirmed, Mode{Erg{200}});
}

TEST(ControlSession, WriteWithoutAcknowledgementTimesOutAndItsLateOutcomeIsIgnored) {
  test::LogCapture log(rt::log::trainer_ble);
  Trainer trainer(ControlProtocol::Ftms, Erg{100});
  trainer.run();
  trainer.set_mode(Erg{200});
  trainer.next();
  const auto abandoned = trainer.last_id;
  trainer.wait(5s);
  EXPECT_TRUE(log.has(Level::warn, "trainer command erg 200 W failed: write timed out"));
  trainer.set_mode(Erg{300});
  trainer.wait(1s);
  EXPECT_EQ(trainer.next(), erg_300);
  trainer.session().on_written(abandoned, rt::Status{}, trainer.now);
  trainer.set_mode(Erg{100});
  EXPECT_EQ(trainer.next(), std::nullopt) << "300 W is still pending";
}

struct StuckCase {
  const char* name;
  std::vector<std::string> outcomes;  // per write: "timeout", an error text, or "ok"
  bool stuck;
};

class StuckLink : public testing::TestWithParam<StuckCase> {};

TEST_P(StuckLink, ThreeWritesInARowThatTimeOutOrFindOnePendingEndTheLink) {
  Trainer trainer(ControlProtocol::Ftms, Erg{100});
  trainer.run();
  std::uint16_t watts = 200;
  for (const auto& outcome : GetParam().outcomes) {
    trainer.set_mode(Erg{watts++});
    ASSERT_TRUE(trainer.time_to_next_write());
    if (outcome == "timeout") {
      trainer.wait(5s);
    } else if (outcome == "ok") {
      trainer.acknowledge();
      trainer.wait(3s);
    } else {
      trainer.acknowledge(rt::Error(outcome));
    }
  }
  EXPECT_EQ(trainer.session().link_stuck(), GetParam().stuck);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, StuckLink,
    testing::Values(
        StuckCase{"ThreeTimeouts", {"timeout", "timeout", "timeout"}, true},
        StuckCase{"TimeoutThenPendingInTheCentral",
                  {"timeout", "operation already in progress", "org.bluez.Error.InProgress: In Progress"},
                  true},
        StuckCase{"AttProcedureAlreadyInProgress",
                  {"org.bluez.Error.Failed: Operation failed with ATT error: 0x80", "timeout", "timeout"}, true},
        StuckCase{"AcknowledgedWriteInBetween", {"timeout", "timeout", "ok", "timeout", "timeout"}, false},
        StuckCase{"OtherErrorsDoNotCount", {"timeout", "not connected", "timeout", "timeout"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A trainer that never acknowledges is found out by its set-up alone: the
// game need not send anything.
TEST(ControlSession, SetUpWritesAreRetriedAndCountTowardsAStuckLink) {
  test::LogCapture log(rt::log::trainer_ble);
  Trainer trainer(ControlProtocol::Ftms, Erg{100});
  for (int attempt = 0; attempt < 3; ++attempt) {
    ASSERT_TRUE(trainer.time_to_next_write());
    EXPECT_EQ(trainer.pending, ftms::request_control());
    EXPECT_FALSE(trainer.session().link_stuck());
    trainer.wait(5s);
  }
  EXPECT_TRUE(trainer.session().link_stuck());
  EXPECT_TRUE(log.has(Level::warn, "trainer init failed: write timed out"));
}

// How the control request fails, each time it is sent.
struct RetryCase {
  const char* name;
  ControlProtocol protocol;
  std::function<void(Trainer&)> fail;
  // An unanswered request's answer may still come for 5 s after it was
  // written: the first retry waits for that.
  rt::Clock::duration first_gap = 1s;
};

class ControlRetry : public testing::TestWithParam<RetryCase> {};

TEST_P(ControlRetry, IsSentAgainAfterOneTwoFourThenEveryFiveSecondsUntilGranted) {
  const auto& param = GetParam();
  Trainer trainer(param.protocol, Erg{200});
  const auto gate = param.protocol == ControlProtocol::Ftms ? ftms::request_control() : wahoo::unlock();
  ASSERT_EQ(trainer.next(), gate);
  std::vector<rt::Clock::duration> gaps;
  for (int attempt = 0; attempt < 5; ++attempt) {
    param.fail(trainer);
    const auto gap = trainer.time_to_next_write();
    ASSERT_TRUE(gap);
    EXPECT_EQ(trainer.pending, gate);
    gaps.push_back(*gap);
  }
  EXPECT_EQ(gaps, (std::vector<rt::Clock::duration>{param.first_gap, 2s, 4s, 5s, 5s}));
  trainer.acknowledge();
  trainer.answer(gate);
  EXPECT_EQ(trainer.session().status().control, ControlState::granted);
  const auto rest = trainer.run();
  EXPECT_FALSE(rest.empty());
  EXPECT_EQ(rest.back(), param.protocol == ControlProtocol::Ftms ? erg_200 : wahoo::set_erg_mode(200));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, ControlRetry,
    testing::Values(RetryCase{"FtmsRefused", ControlProtocol::Ftms,
                              [](Trainer& t) {
                                t.acknowledge();
                                t.answer(ftms::request_control(), 0x05);
                              }},
                    RetryCase{"FtmsWriteFailed", ControlProtocol::Ftms,
                              [](Trainer& t) { t.acknowledge(rt::Error("not connected")); }},
                    RetryCase{"FtmsUnanswered", ControlProtocol::Ftms,
                              [](Trainer& t) {
                                t.acknowledge();
                                t.wait(3s);
                              },
                              2s},
                    RetryCase{"WahooRefused", ControlProtocol::Wahoo,
                              [](Trainer& t) {
                                t.acknowledge();
                                t.answer(wahoo::unlock(), 0x02);
                              }},
                    RetryCase{"WahooUnanswered", ControlProtocol::Wahoo,
                              [](Trainer& t) {
                                t.acknowledge();
                                t.wait(3s);
                              },
                              2s}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ControlSession, RefusedControlIsReportedOncePerTarget) {
  test::LogCapture log(rt::log::trainer_ble);
  Trainer trainer(ControlProtocol::Ftms, Sim{0.0f});
  for (int attempt = 0; attempt < 3; ++attempt) {
    ASSERT_TRUE(trainer.time_to_next_write());
    trainer.acknowledge();
    trainer.answer(ftms::request_control(), 0x05);
    EXPECT_EQ(trainer.session().status().control, ControlState::refused);
  }
  ASSERT_EQ(trainer.notices.size(), 1u);
  EXPECT_EQ(trainer.notices[0].kind, ControlNotice::Kind::refused_control);
  EXPECT_EQ(trainer.notices[0].result, 0x05);
  EXPECT_EQ(log.count(Level::warn, "trainer init failed: control refused (result 5)"), 1u);
}

TEST(ControlSession, ASuccessAnswerAfterTheTimeOutStillGrantsControl) {
  Trainer trainer(ControlProtocol::Ftms, Erg{200});
  ASSERT_EQ(trainer.next(), ftms::request_control());
  trainer.acknowledge();
  trainer.wait(3s);
  EXPECT_EQ(trainer.next(), std::nullopt) << "retried only after a second";
  trainer.wait(300ms);
  trainer.answer(ftms::request_control());
  EXPECT_EQ(trainer.session().status().control, ControlState::granted);
  EXPECT_EQ(trainer.next(), ftms::start_or_resume()) << "at once";
  // The start is answered late too, and so is the target.
  trainer.acknowledge();
  trainer.wait(3300ms);
  trainer.answer(ftms::start_or_resume());
  ASSERT_EQ(trainer.next(), erg_200);
  trainer.acknowledge();
  trainer.wait(3300ms);
  trainer.answer(erg_200);
  EXPECT_EQ(trainer.session().status().confirmed, Mode{Erg{200}});
  EXPECT_EQ(trainer.time_to_next_write(), std::nullopt) << "nothing left to send";
}

struct LossCase {
  const char* name;
  std::function<void(Trainer&)> lose;
};

class ControlLoss : public testing::TestWithParam<LossCase> {};

TEST_P(ControlLoss, AsksForControlAgainThenSendsTheWantedTarget) {
  test::LogCapture log(rt::log::trainer_ble);
  Trainer trainer(ControlProtocol::Ftms, Erg{100});
  trainer.run();
  trainer.set_mode(Erg{200});
  ASSERT_EQ(trainer.next(), erg_200);
  trainer.acknowledge();
  GetParam().lose(trainer);
  EXPECT_TRUE(log.has(Level::warn, "trainer control lost: asking again"));
  EXPECT_EQ(trainer.session().status().control, ControlState::lost);
  EXPECT_EQ(trainer.run(), (std::vector<Bytes>{ftms::request_control(), ftms::start_or_resume(), erg_200}));
}

INSTANTIATE_TEST_SUITE_P(
    Signs, ControlLoss,
    testing::Values(LossCase{"TargetNotPermitted", [](Trainer& t) { t.answer(erg_200, 0x05); }},
                    LossCase{"StatusPermissionLost",
                             [](Trainer& t) {
                               t.answer(erg_200);
                               t.status({0xFF});
                             }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ControlSession, AControlLossWithinAMinuteOfTheLastBacksOff) {
  Trainer trainer(ControlProtocol::Ftms, Erg{100});
  trainer.run();
  trainer.status({0xFF});
  EXPECT_EQ(trainer.time_to_next_write(), 0s) << "a lone loss: at once";
  trainer.acknowledge();
  trainer.answer(trainer.pending);
  trainer.run();
  trainer.wait(10s);
  trainer.status({0xFF});
  EXPECT_EQ(trainer.time_to_next_write(), 1s) << "another one 10 s later";
}

TEST(ControlSession, TrainerResetReplaysTheSetUpAndTheWantedTarget) {
  test::LogCapture log(rt::log::trainer_ble);
  Trainer trainer(ControlProtocol::Ftms, Sim{3.0f});
  const auto grade = trainer.run().back();
  trainer.status({0x01});
  EXPECT_TRUE(log.has(Level::warn, "trainer reset: setting it up again"));
  EXPECT_EQ(trainer.run(), (std::vector<Bytes>{ftms::request_control(), ftms::start_or_resume(), grade}));
}

TEST(ControlSession, OwnTargetEchoedInTheStatusIsNoTakeOver) {
  Trainer trainer(ControlProtocol::Ftms, Erg{200});
  trainer.run();
  trainer.status({0x08, 0xC8, 0x00});
  trainer.status({0x04});  // started by the user: nothing to do
  EXPECT_EQ(trainer.time_to_next_write(), std::nullopt);
  // The echo of 200 W comes once 300 W is on its way.
  trainer.set_mode(Erg{300});
  ASSERT_EQ(trainer.next(), erg_300);
  trainer.status({0x08, 0xC8, 0x00});
  trainer.acknowledge();
  trainer.answer(erg_300);
  trainer.status({0x08, 0x2C, 0x01});
  EXPECT_EQ(trainer.time_to_next_write(), std::nullopt);
  EXPECT_TRUE(trainer.notices.empty());
}

// A trainer answers a grade, then echoes it once the bridge's ERG is on its way.
TEST(ControlSession, ALateEchoOfAnEarlierWriteIsNoTakeOver) {
  Trainer trainer(ControlProtocol::Ftms, Sim{0.0f});
  trainer.run();
  trainer.set_mode(Erg{200});
  ASSERT_EQ(trainer.next(), erg_200);
  trainer.status(ftms::set_indoor_bike_simulation(0.0f, 0.0f, 0.004f, 0.51f));  // the grade's echo
  trainer.acknowledge();
  trainer.answer(erg_200, 0x03);
  EXPECT_EQ(trainer.time_to_next_write(), std::nullopt) << "refused, and nothing to set back";
  EXPECT_EQ(trainer.notices.size(), 1u);
}

// The trainer takes writes in order, and so echoes them. These three orders
// of answers and echoes each once read as another app's target.
const TrainerCapabilities up_to_1000_w{.power_range = PowerRange{0, 1000, 1}};

TEST(ControlSession, TheRoundedEchoOfTheWriteBeforeTheLatestIsNoTakeOver) {
  // No range announced: an echo below a target may be its clamp to a
  // maximum of the trainer's own, but here it is the previous write's rounding.
  Trainer trainer(ControlProtocol::Ftms, Erg{100});
  trainer.erg_in_flight(191);
  trainer.set_mode(Erg{269});
  trainer.answer(ftms::set_target_power(191));
  ASSERT_EQ(trainer.next(), ftms::set_target_power(269)) << "at once";
  trainer.status({0x08, 0xBE, 0x00});  // 190 W, its step of 10 W
  trainer.acknowledge();
  trainer.answer(ftms::set_target_power(269));
  trainer.status({0x08, 0x0E, 0x01});  // 270 W
  EXPECT_EQ(trainer.session().status().confirmed, Mode{Erg{270}});
  EXPECT_EQ(trainer.time_to_next_write(), std::nullopt);
  EXPECT_TRUE(trainer.notices.empty());
}

TEST(ControlSession, OfTwoWritesAlikeTheTrainerEchoesTheOlderFirst) {
  const Bytes echo_230{0x08, 0xE6, 0x00};
  Trainer trainer(ControlProtocol::Ftms, Erg{100}, 80.0f, up_to_1000_w);
  trainer.erg_in_flight(230);
  trainer.status({0x08, 0x96, 0x00});  // another app's 150 W before the answer
  trainer.answer(ftms::set_target_power(230));
  ASSERT_EQ(trainer.next(), ftms::set_target_power(230)) << "set back";
  trainer.status(echo_230);  // the first write's echo
  trainer.set_mode(Erg{171});
  test::LogCapture log(rt::log::trainer_ble);
  trainer.acknowledge();
  trainer.answer(ftms::set_target_power(230));
  trainer.status(echo_230);  // the set-back's
  EXPECT_TRUE(log.at_least(Level::warn).empty());
  EXPECT_EQ(trainer.run(), std::vector<Bytes>{ftms::set_target_power(171)});
}

TEST(ControlSession, TheTrainersRoundingOutranksAnEarlierReadingAsItsClamp) {
  // No range announced: 195 W while 214 W is on its way may be the trainer's
  // own maximum, until the trainer echoes 215 W.
  Trainer trainer(ControlProtocol::Ftms, Erg{100});
  trainer.erg_in_flight(214);
  trainer.status({0x08, 0xC3, 0x00});  // another app's 195 W
  trainer.status({0x08, 0xD7, 0x00});  // 215 W, its step of 5 W
  trainer.answer(ftms::set_target_power(214));
  EXPECT_EQ(trainer.session().status().confirmed, Mode{Erg{215}});
  EXPECT_EQ(trainer.time_to_next_write(), std::nullopt);
}

TEST(ControlSession, OfTwoWritesAlikeTheOlderIsReadFirstEvenWhenRounded) {
  const Bytes reads_445{0x08, 0xBD, 0x01};
  Trainer trainer(ControlProtocol::Ftms, Erg{100}, 80.0f, up_to_1000_w);
  trainer.erg_in_flight(443);
  trainer.status({0x08, 0x96, 0x00});  // another app's 150 W before the answer
  trainer.answer(ftms::set_target_power(443));
  ASSERT_EQ(trainer.next(), ftms::set_target_power(443)) << "set back";
  trainer.status(reads_445);  // the first write's, rounded
  trainer.acknowledge();
  test::LogCapture log(rt::log::trainer_ble);
  trainer.status({0x08, 0x64, 0x00});  // another app's 100 W
  trainer.answer(ftms::set_target_power(443));
  trainer.status(reads_445);  // the set-back's
  EXPECT_EQ(log.at_least(Level::warn),
            (std::vector<test::LogCapture::Event>{{Level::warn, "trainer target changed by another app: setting it back"}}))
      << "the 100 W alone";
}

TEST(ControlSession, AnEarlierWritesExactEchoOutranksReadingTheLatestAsItsClamp) {
  // No range announced: anything below the latest write may be its clamp.
  Trainer trainer(ControlProtocol::Ftms, Erg{100});
  trainer.erg_in_flight(107);
  trainer.set_mode(Erg{2006});
  trainer.answer(ftms::set_target_power(107));
  ASSERT_EQ(trainer.next(), ftms::set_target_power(2006));
  trainer.status({0x08, 0x6B, 0x00});  // 107 W: the earlier write's echo
  trainer.acknowledge();
  trainer.answer(ftms::set_target_power(2006));
  trainer.status({0x08, 0xD3, 0x04});  // 1235 W: the trainer's own maximum
  EXPECT_EQ(trainer.session().status().confirmed, Mode{Erg{1235}});
  EXPECT_EQ(trainer.time_to_next_write(), std::nullopt);
}

TEST(ControlSession, TheTrainersReadingRepeatedAfterAnotherAppsTargetIsItsOwn) {
  Trainer trainer(ControlProtocol::Ftms, Erg{100}, 80.0f, up_to_1000_w);
  trainer.erg_in_flight(288);
  trainer.status({0x08, 0x22, 0x01});  // 290 W, its step of 5 W
  test::LogCapture log(rt::log::trainer_ble);
  trainer.status({0x08, 0x82, 0x00});  // another app's 130 W
  trainer.status({0x08, 0x22, 0x01});  // 290 W again: the trainer took the write after all
  trainer.answer(ftms::set_target_power(288));
  EXPECT_EQ(trainer.session().status().confirmed, Mode{Erg{290}});
  EXPECT_EQ(log.at_least(Level::warn),
            (std::vector<test::LogCapture::Event>{{Level::warn, "trainer target changed by another app: setting it back"}}))
      << "the 130 W alone";
}

TEST(ControlSession, OfTwoWritesAlikeOneNeverAnsweredYieldsItsEchoToTheLatest) {
  const Bytes echo_95{0x08, 0x5F, 0x00};
  Trainer trainer(ControlProtocol::Ftms, Erg{100}, 80.0f, up_to_1000_w);
  trainer.erg_in_flight(95);  // never answered
  ASSERT_TRUE(trainer.time_to_next_write(10s).has_value());
  ASSERT_EQ(trainer.pending, ftms::set_target_power(95)) << "sent again";
  trainer.acknowledge();
  trainer.status(echo_95);
  trainer.answer(ftms::set_target_power(95));
  trainer.set_mode(Erg{97});
  ASSERT_EQ(trainer.next(), ftms::set_target_power(97));
  trainer.acknowledge();
  trainer.status(echo_95);  // 97 W held as 95 W, its step of 5 W
  trainer.answer(ftms::set_target_power(97));
  EXPECT_EQ(trainer.session().status().confirmed, Mode{Erg{95}});
}

TEST(ControlSession, AnEarlierWritesBytesAfterALaterWritesEchoAreAnotherApps) {
  Trainer trainer(ControlProtocol::Ftms, Erg{100}, 80.0f, up_to_1000_w);
  trainer.run();
  trainer.set_mode(Erg{380});
  ASSERT_EQ(trainer.next(), ftms::set_target_power(380));
  trainer.wait(5s);  // never acknowledged: it may yet land and echo
  trainer.set_mode(Erg{140});
  ASSERT_EQ(trainer.time_to_next_write(), 1s);
  EXPECT_EQ(trainer.pending, ftms::set_target_power(140));
  trainer.status({0x08, 0x8C, 0x00});  // 140 W: the trainer took the later write
  trainer.status({0x08, 0x7C, 0x01});  // 380 W can only be another app's now
  EXPECT_EQ(trainer.session().status().confirmed, std::nullopt);
}

TEST(ControlSession, TheTrainerRepeatingItsReadingBeforeItAnswersIsNoTakeOver) {
  Trainer trainer(ControlProtocol::Ftms, Erg{100}, 80.0f, up_to_1000_w);
  trainer.erg_in_flight(217);
  trainer.status({0x08, 0xD7, 0x00});  // 215 W, its step of 5 W
  trainer.status({0x08, 0xD7, 0x00});
  trainer.answer(ftms::set_target_power(217));
  EXPECT_EQ(trainer.session().status().confirmed, Mode{Erg{215}});
  EXPECT_EQ(trainer.time_to_next_write(), std::nullopt);
  EXPECT_TRUE(trainer.notices.empty());
}

TEST(ControlSession, ATargetRefusedWhileDueToBeSetBackIsToldAndLeftAlone) {
  Trainer trainer(ControlProtocol::Ftms, Erg{100}, 80.0f, up_to_1000_w);
  trainer.erg_in_flight(300);
  trainer.status({0x08, 0x96, 0x00});  // another app's 150 W before the answer
  trainer.answer(erg_300, 0x03);
  EXPECT_EQ(trainer.notices, (std::vector<ControlNotice>{{ControlNotice::Kind::rejected_target, Erg{300}, 0x03}}));
  EXPECT_EQ(trainer.time_to_next_write(), std::nullopt);
}

TEST(ControlSession, AnotherAppsTargetIsSetBackAtMostEveryFiveSecondsUntilItsThirdTakeOverInAMinute) {
  test::LogCapture log(rt::log::trainer_ble);
  const Bytes own_echo{0x08, 0xFA, 0x00};
  Trainer trainer(ControlProtocol::Ftms, Erg{250});
  trainer.run();
  trainer.status(own_echo);
  trainer.status({0x08, 0x64, 0x00});  // 100 W
  EXPECT_TRUE(log.has(Level::warn, "trainer target changed by another app: setting it back"));
  EXPECT_EQ(trainer.session().status().confirmed, std::nullopt);
  EXPECT_EQ(trainer.run(), std::vector<Bytes>{erg_250()}) << "at once";
  trainer.status(own_echo);
  trainer.wait(1s);
  trainer.status({0x12, 0x00, 0x00, 0x2C, 0x01, 0x28, 0x33});  // grade 3 %
  EXPECT_EQ(trainer.time_to_next_write(), 4s) << "5 s after the last set-back";
  EXPECT_EQ(trainer.pending, erg_250());
  trainer.acknowledge();
  trainer.answer(erg_250());
  trainer.status(own_echo);
  EXPECT_TRUE(trainer.notices.empty());
  trainer.status({0x06, 0x0A, 0x00});  // an inclination: the third take-over within a minute
  EXPECT_EQ(trainer.time_to_next_write(), std::nullopt) << "left to the other app";
  ASSERT_EQ(trainer.notices.size(), 1u);
  EXPECT_EQ(trainer.notices[0].kind, ControlNotice::Kind::taken_over);
  trainer.set_mode(Erg{250});  // the game takes it back
  EXPECT_EQ(trainer.run(), std::vector<Bytes>{erg_250()});
}

TEST(ControlSession, TheGamesOwnTargetIsNotHeldBackByASetBack) {
  Trainer trainer(ControlProtocol::Ftms, Erg{250});
  trainer.run();
  trainer.status({0x08, 0xFA, 0x00});
  trainer.status({0x08, 0x64, 0x00});
  trainer.run();
  trainer.status({0x08, 0xFA, 0x00});
  trainer.status({0x08, 0x64, 0x00});  // set back only in 5 s...
  trainer.set_mode(Erg{300});
  EXPECT_EQ(trainer.next(), erg_300) << "...but the game's target goes at once";
}

struct EchoCase {
  const char* name;
  Mode written;
  Bytes echo;
  Mode confirmed;
};

class OwnEcho : public testing::TestWithParam<EchoCase> {};

// The trainer's rounding and clamping of a target are its reading of it,
// never another app.
TEST_P(OwnEcho, SetsConfirmedAndIsNoTakeOver) {
  Trainer trainer(ControlProtocol::Ftms, GetParam().written);
  trainer.run();
  trainer.status(GetParam().echo);
  EXPECT_EQ(trainer.session().status().confirmed, GetParam().confirmed);
  trainer.wait(10min);
  EXPECT_EQ(trainer.time_to_next_write(), std::nullopt);
  trainer.status(GetParam().echo);  // the trainer repeats it
  EXPECT_EQ(trainer.time_to_next_write(), std::nullopt);
  EXPECT_TRUE(trainer.notices.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OwnEcho,
    testing::Values(EchoCase{"Rounded", Erg{203}, {0x08, 0xCD, 0x00}, Erg{205}},
                    EchoCase{"GradeClamped", Sim{25.0f}, {0x12, 0x00, 0x00, 0xD0, 0x07, 0x28, 0x33}, Sim{20.0f}},
                    EchoCase{"PowerClampedToAnUnsaidMaximum", Erg{400}, {0x08, 0x3B, 0x01}, Erg{315}},
                    EchoCase{"Exact", Erg{200}, {0x08, 0xC8, 0x00}, Erg{200}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ControlSession, ARejectedTargetIsReportedOnceAndWrittenAgainOnlyAfterAnotherTarget) {
  Trainer trainer(ControlProtocol::Ftms, Erg{100});
  trainer.run();
  trainer.set_mode(Erg{200});
  ASSERT_EQ(trainer.next(), erg_200);
  trainer.acknowledge();
  trainer.answer(erg_200, 0x03);
  EXPECT_EQ(trainer.time_to_next_write(), std::nullopt) << "not by itself";
  ASSERT_EQ(trainer.notices.size(), 1u);
  EXPECT_EQ(trainer.notices[0], (ControlNotice{ControlNotice::Kind::rejected_target, Erg{200}, 0x03}));
  trainer.set_mode(Erg{200});  // the game sends it again
  EXPECT_EQ(trainer.time_to_next_write(), std::nullopt) << "the same target is refused as it stands";
  EXPECT_EQ(trainer.notices.size(), 1u) << "once for this target";
  // Control lost and regained: the rejected target stays unsent.
  trainer.status({0xFF});
  EXPECT_EQ(trainer.run(), std::vector<Bytes>{});
  trainer.set_mode(Erg{300});
  EXPECT_EQ(trainer.run(), (std::vector<Bytes>{ftms::request_control(), ftms::start_or_resume(), erg_300}));
  // 200 W again after another target is a new ask: reported again.
  trainer.set_mode(Erg{200});
  ASSERT_EQ(trainer.next(), erg_200);
  trainer.acknowledge();
  trainer.answer(erg_200, 0x03);
  EXPECT_EQ(trainer.notices.size(), 2u);
}

TEST(ControlSession, AModeTheTrainerDoesNotOfferIsReportedAndNeverWritten) {
  Trainer trainer(ControlProtocol::Ftms, Erg{200}, 80.0f, TrainerCapabilities{.offers_erg = false});
  EXPECT_EQ(trainer.time_to_next_write(), std::nullopt) << "not even control is asked for";
  trainer.set_mode(Erg{210});
  EXPECT_EQ(trainer.time_to_next_write(), std::nullopt);
  ASSERT_EQ(trainer.notices.size(), 1u);
  EXPECT_EQ(trainer.notices[0].kind, ControlNotice::Kind::unsupported);
  trainer.set_mode(Sim{1.0f});
  EXPECT_EQ(trainer.run().size(), 3u);
  trainer.set_mode(Erg{220});
  EXPECT_EQ(trainer.run(), std::vector<Bytes>{});
  EXPECT_EQ(trainer.notices.size(), 1u) << "once a minute";
  trainer.wait(1min);
  trainer.set_mode(Sim{1.0f});
  trainer.set_mode(Erg{230});
  EXPECT_EQ(trainer.notices.size(), 2u);
  EXPECT_FALSE(trainer.session().status().offers_erg);
}

struct RangeCase {
  std::uint16_t asked;
  Bytes written;
  bool warned;
};

class PowerRangeFit : public testing::TestWithParam<RangeCase> {};

TEST_P(PowerRangeFit, ErgIsClampedToTheRangeAndRoundedToItsStep) {
  test::LogCapture log(rt::log::trainer_ble);
  const PowerRange range{.min_w = 0, .max_w = 2000, .step_w = 5};
  Trainer trainer(ControlProtocol::Ftms, Erg{100}, 80.0f, TrainerCapabilities{.power_range = range});
  trainer.run();
  trainer.set_mode(Erg{GetParam().asked});
  EXPECT_EQ(trainer.run(), std::vector<Bytes>{GetParam().written});
  EXPECT_EQ(trainer.session().status().confirmed, Mode{Erg{static_cast<std::uint16_t>(GetParam().written[1] |
                                                                                          GetParam().written[2] << 8)}})
      << "what the trainer took, not what was asked";
  EXPECT_EQ(log.has(Level::warn, "erg " + std::to_string(GetParam().asked) +
                                     " W is outside the trainer's 0..2000 W: set 2000 W"),
            GetParam().warned);
}

INSTANTIATE_TEST_SUITE_P(Table, PowerRangeFit,
                         testing::Values(RangeCase{3000, {0x05, 0xD0, 0x07}, true},
                                         RangeCase{65535, {0x05, 0xD0, 0x07}, true},
                                         RangeCase{1003, {0x05, 0xED, 0x03}, false},
                                         RangeCase{1002, {0x05, 0xE8, 0x03}, false},
                                         RangeCase{1999, {0x05, 0xD0, 0x07}, false}));

Bytes arm(float kg) { return wahoo::set_sim_mode(kg, 0.004f, 0.51f); }

TEST(ControlSession, WahooUnlocksArmsThenGradesAndReArmsForANewWeightOnlyWhileArmed) {
  Trainer trainer(ControlProtocol::Wahoo, Sim{2.5f});
  EXPECT_EQ(trainer.run(), (std::vector<Bytes>{wahoo::unlock(), arm(80.0f), wahoo::set_sim_grade(2.5f)}));
  trainer.set_weight(72.5f);
  EXPECT_EQ(trainer.run(), (std::vector<Bytes>{arm(72.5f), wahoo::set_sim_grade(2.5f)})) << "arming anew resets the grade";
  trainer.set_mode(Erg{150});
  trainer.set_weight(70.0f);
  EXPECT_EQ(trainer.run(), std::vector<Bytes>{wahoo::set_erg_mode(150)}) << "in ERG the weight waits";
  trainer.set_mode(Sim{1.0f});
  EXPECT_EQ(trainer.run(), (std::vector<Bytes>{arm(70.0f), wahoo::set_sim_grade(1.0f)}));
}

TEST(ControlSession, ARefusedWahooArmIsSentAgainBeforeTheGrade) {
  Trainer trainer(ControlProtocol::Wahoo, Erg{100});
  trainer.run();
  trainer.set_mode(Sim{1.0f});
  ASSERT_EQ(trainer.next(), arm(80.0f));
  trainer.acknowledge();
  trainer.answer(arm(80.0f), 0x02);
  EXPECT_EQ(trainer.next(), std::nullopt) << "no grade for an unarmed trainer";
  trainer.set_mode(Sim{2.0f});
  EXPECT_EQ(trainer.time_to_next_write(), 1s);
  EXPECT_EQ(trainer.pending, arm(80.0f));
  trainer.acknowledge();
  trainer.answer(arm(80.0f));
  EXPECT_EQ(trainer.run(), std::vector<Bytes>{wahoo::set_sim_grade(2.0f)});
}

TEST(ControlSession, AFailedStepOfACommandIsLoggedWithTheCommand) {
  test::LogCapture log(rt::log::trainer_ble);
  Trainer trainer(ControlProtocol::Ftms, Erg{100});
  trainer.next();
  trainer.wait(5s);
  EXPECT_TRUE(log.has(Level::warn, "trainer init failed: write timed out"));
  trainer.set_mode(Erg{200});
  ASSERT_EQ(trainer.time_to_next_write(), 1s);
  EXPECT_EQ(trainer.pending, ftms::request_control());
  trainer.acknowledge(rt::Error("operation already in progress"));
  EXPECT_TRUE(log.has(Level::warn, "trainer command erg 200 W failed: operation already in progress"));
}

TEST(ControlSession, WahooWeightAndGradeTogetherArmOnceWithTheNewestWeight) {
  Trainer trainer(ControlProtocol::Wahoo, Erg{100});
  trainer.run();
  trainer.set_weight(72.5f);
  trainer.set_mode(Sim{1.0f});
  trainer.set_weight(75.0f);
  EXPECT_EQ(trainer.run(), (std::vector<Bytes>{arm(75.0f), wahoo::set_sim_grade(1.0f)}));
}

// --- a trainer that keeps failing ---------------------------------------------

// How a scripted trainer takes one write.
struct Reply {
  enum class Kind { answer, silent, write_error };
  Kind kind = Kind::answer;
  std::uint8_t result = 0x01;
};
using Script = std::function<Reply(const Bytes& written)>;

struct Written {
  rt::Clock::duration at;  // since the ride began
  Bytes bytes;
};

// The session against the script for `span`, each write answered at once.
std::vector<Written> ride(Trainer& trainer, const Script& script, rt::Clock::duration span) {
  const auto from = trainer.now;
  std::vector<Written> writes;
  while (trainer.now - from < span) {
    if (auto bytes = trainer.next()) {
      writes.push_back({trainer.now - from, *bytes});
      const auto reply = script(*bytes);
      if (reply.kind == Reply::Kind::write_error) {
        trainer.acknowledge(rt::Error("ATT error: 0x03"));
        continue;
      }
      trainer.acknowledge();
      if (reply.kind == Reply::Kind::answer) trainer.answer(*bytes, reply.result);
      continue;
    }
    const auto deadline = trainer.session().deadline();
    if (!deadline || *deadline >= from + span) break;
    trainer.wait(std::max<rt::Clock::duration>(*deadline - trainer.now, 1ms));
  }
  trainer.wait(from + span - trainer.now);
  return writes;
}

Script failing(std::uint8_t opcode, Reply reply) {
  return [opcode, reply](const Bytes& written) { return written.at(0) == opcode ? reply : Reply{}; };
}

// At most `per_second` writes in any second and `per_minute` in the whole list.
void expect_no_flood(const std::vector<Written>& writes, std::size_t per_second, std::size_t per_minute) {
  EXPECT_LE(writes.size(), per_minute);
  for (std::size_t i = 0; i < writes.size(); ++i) {
    std::size_t in_second = 0;
    for (std::size_t j = i; j < writes.size() && writes[j].at < writes[i].at + 1s; ++j) ++in_second;
    EXPECT_LE(in_second, per_second) << "from " << writes[i].at.count() << " ns";
  }
}

struct FailureCase {
  const char* name;
  ControlProtocol protocol;
  Script script;
  std::string reason;
};

class KeptFromTheTarget : public testing::TestWithParam<FailureCase> {};

TEST_P(KeptFromTheTarget, IsToldWithinFifteenSecondsOnceAndRetriedWithoutAFlood) {
  const auto& param = GetParam();
  Trainer trainer(param.protocol, Sim{0.0f});
  trainer.set_mode(Erg{200});
  const auto start = trainer.now;
  expect_no_flood(ride(trainer, param.script, 1min), 10, 60);
  // A minute in which the game sent nothing new.
  const auto writes = ride(trainer, param.script, 1min);
  expect_no_flood(writes, 10, 40);
  EXPECT_GE(writes.size(), 5u) << "still trying";
  ASSERT_EQ(trainer.notices.size(), 1u);
  EXPECT_EQ(trainer.notices[0], (ControlNotice{ControlNotice::Kind::cannot_take, Erg{200}, 0, param.reason}));
  EXPECT_LE(trainer.notice_times[0] - start, 15s);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeptFromTheTarget,
    testing::Values(
        FailureCase{"OperationFailed", ControlProtocol::Ftms, failing(0x05, {.result = 0x04}),
                    "operation failed (result 4)"},
        FailureCase{"WriteError", ControlProtocol::Ftms, failing(0x05, {.kind = Reply::Kind::write_error}),
                    "ATT error: 0x03"},
        FailureCase{"NoAnswer", ControlProtocol::Ftms, failing(0x05, {.kind = Reply::Kind::silent}), "no answer"},
        FailureCase{"ControlLostOnEveryTarget", ControlProtocol::Ftms, failing(0x05, {.result = 0x05}),
                    "control not permitted"},
        FailureCase{"StartNotPermitted", ControlProtocol::Ftms, failing(0x07, {.result = 0x05}),
                    "control not permitted"},
        FailureCase{"WahooRefusesErg", ControlProtocol::Wahoo, failing(0x42, {.result = 0x00}),
                    "refused (result 0)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each link a new session that takes up where the last one left off, as the
// driver does; the link drops after `link_span` and comes back 2 s later.
struct Links {
  std::vector<Written> writes;
  std::vector<ControlNotice> notices;
  std::vector<rt::Clock::duration> notice_times;
};

Links ride_links(const Script& script, Mode mode, rt::Clock::duration link_span, rt::Clock::duration span) {
  Links out;
  ControlHistory history;
  const auto start = rt::Clock::time_point{} + 1h;
  auto now = start;
  while (now - start < span) {
    Trainer link(ControlProtocol::Ftms, mode);
    link.now = now;
    link.session().resume(history, now);
    link.set_mode(mode);
    for (auto& write : ride(link, script, link_span)) out.writes.push_back({write.at + (now - start), write.bytes});
    for (std::size_t i = 0; i < link.notices.size(); ++i) {
      out.notices.push_back(link.notices[i]);
      out.notice_times.push_back(link.notice_times[i] - start);
    }
    history = link.session().history();
    now = link.now + 2s;
  }
  return out;
}

TEST(ControlSession, ATrainerFailingAcrossReconnectsKeepsBackingOffAndTheGameHearsOnce) {
  // Control lost on every target, and the link lost every 8 s.
  const auto links = ride_links(failing(0x05, {.result = 0x05}), Erg{200}, 8s, 2min);
  std::vector<Written> second_minute;
  for (const auto& write : links.writes) {
    if (write.at >= 1min) second_minute.push_back({write.at - 1min, write.bytes});
  }
  expect_no_flood(second_minute, 10, 40);
  ASSERT_EQ(links.notices.size(), 1u);
  EXPECT_EQ(links.notices[0],
            (ControlNotice{ControlNotice::Kind::cannot_take, Erg{200}, 0, "control not permitted"}));
  EXPECT_LE(links.notice_times[0], 15s);
}

TEST(ControlSession, ATargetOnlyAsSlowAsWritesThatTimeOutIsToldToo) {
  // The trainer answers every write, but the link never acknowledges one:
  // each step takes a write's timeout, and the target lands after 15 s.
  Trainer trainer(ControlProtocol::Ftms, Sim{0.0f});
  trainer.set_mode(Erg{200});
  const auto start = trainer.now;
  for (int step = 0; step < 3; ++step) {
    const auto wait = trainer.time_to_next_write(10s);
    ASSERT_TRUE(wait.has_value()) << "step " << step;
    trainer.answer(trainer.pending);
  }
  trainer.wait(5s);
  EXPECT_EQ(trainer.pending, erg_200);
  EXPECT_EQ(trainer.session().status().confirmed, Mode{Erg{200}});
  ASSERT_EQ(trainer.notices.size(), 1u);
  EXPECT_EQ(trainer.notices[0], (ControlNotice{ControlNotice::Kind::cannot_take, Erg{200}, 0, "write timed out"}));
  EXPECT_LE(trainer.notice_times[0] - start, 15s);
}

TEST(ControlSession, AStartTheTrainerDoesNotImplementCountsAsStarted) {
  Trainer trainer(ControlProtocol::Ftms, Erg{200});
  const auto writes = ride(trainer, failing(0x07, {.result = 0x02}), 1min);
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[2].bytes, erg_200);
  EXPECT_EQ(trainer.session().status().confirmed, Mode{Erg{200}});
}

TEST(ControlSession, WithoutStatusTheHeldTargetIsWrittenAgainEveryThirtySeconds) {
  Trainer trainer(ControlProtocol::Ftms, Erg{200}, 80.0f, TrainerCapabilities{.status_notifications = false});
  const auto writes = ride(trainer, failing(0xFF, {}), 65s);
  std::vector<rt::Clock::duration> targets;
  for (const auto& write : writes) {
    if (write.bytes == erg_200) targets.push_back(write.at);
  }
  EXPECT_EQ(targets, (std::vector<rt::Clock::duration>{0s, 30s, 60s}));
}

TEST(ControlSession, WithoutStatusAResetIsFoundByTheNextRewrite) {
  Trainer trainer(ControlProtocol::Ftms, Erg{200}, 80.0f, TrainerCapabilities{.status_notifications = false});
  trainer.run();
  // The trainer restarted unannounced: it no longer counts the bridge as its controller.
  bool reset = true;
  const auto writes = ride(trainer, [&](const Bytes& written) {
    if (written == erg_200 && reset) return Reply{.result = 0x05};
    if (written == ftms::request_control()) reset = false;
    return Reply{};
  }, 35s);
  ASSERT_GE(writes.size(), 4u);
  EXPECT_EQ(writes.back().bytes, erg_200);
  EXPECT_EQ(trainer.session().status().confirmed, Mode{Erg{200}});
}

TEST(ControlSession, ATargetTheTrainerHoldsIsNotWrittenAgainHoweverOftenTheGameSendsIt) {
  Trainer trainer(ControlProtocol::Ftms, Erg{100});
  trainer.run();
  std::size_t writes = 0;
  for (int i = 0; i < 20; ++i) {
    trainer.set_mode(Erg{200});
    writes += trainer.run().size();
    trainer.wait(250ms);
  }
  EXPECT_EQ(writes, 1u);
}

TEST(ControlSession, TheStartUpModeIsAppliedQuietly) {
  // A power-only trainer, and a grade it refuses: the game never asked for either.
  Trainer power_only(ControlProtocol::Ftms, Sim{0.0f}, 80.0f, TrainerCapabilities{.offers_grade = false});
  EXPECT_EQ(power_only.run(), std::vector<Bytes>{});
  Trainer refusing(ControlProtocol::Ftms, Sim{0.0f});
  ride(refusing, failing(0x11, {.result = 0x03}), 1min);
  EXPECT_TRUE(power_only.notices.empty());
  EXPECT_TRUE(refusing.notices.empty());
}

TEST(ControlSession, AStartUpModeRefusedQuietlyIsToldOnceTheGameAsksForIt) {
  Trainer trainer(ControlProtocol::Ftms, Sim{0.0f});
  ride(trainer, failing(0x11, {.result = 0x02}), 10s);
  EXPECT_TRUE(trainer.notices.empty());
  trainer.set_mode(Sim{0.0f});
  ride(trainer, failing(0x11, {.result = 0x02}), 10s);
  EXPECT_EQ(trainer.notices, (std::vector<ControlNotice>{{ControlNotice::Kind::rejected_target, Sim{0.0f}, 0x02}}));
}

TEST(ControlSession, WithoutControlCharacteristicNothingIsWritten) {
  ControlSession session(ControlProtocol::None, std::nullopt, Erg{100}, 80.0f);
  session.set_mode(Erg{200}, rt::Clock::now());
  EXPECT_EQ(session.next(rt::Clock::now()), std::nullopt);
  EXPECT_EQ(session.deadline(), std::nullopt);
}

}  // namespace
}  // namespace trainer::ble
