#include "trainer/ble/control_session.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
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

// A session on a clock the test moves, with the writes it asked for.
class Trainer {
 public:
  Trainer(ControlProtocol protocol, Mode mode, float weight_kg = 80.0f)
      : session_(protocol,
                 protocol == ControlProtocol::Ftms ? central::uuids::fitness_machine_control_point
                                                   : central::uuids::wahoo_trainer_control,
                 mode, weight_kg, ControlTiming{}, [this](std::uint8_t result) { refusals.push_back(result); }),
        protocol_(protocol) {}

  ControlSession& session() { return session_; }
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

  rt::Clock::time_point now = rt::Clock::time_point{} + 1h;
  std::uint64_t last_id = 0;
  std::vector<std::uint8_t> refusals;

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
  trainer.session().set_mode(Erg{200});
  ASSERT_EQ(trainer.next(), erg_200);
  // Three more targets while the trainer works on 200 W: only the last goes out.
  trainer.session().set_mode(Sim{3.0f});
  trainer.session().set_mode(Erg{100});
  trainer.session().set_mode(Erg{300});
  trainer.session().set_weight(70.0f);  // an FTMS trainer takes no weight
  EXPECT_EQ(trainer.next(), std::nullopt);
  trainer.acknowledge();
  trainer.answer(erg_200);
  EXPECT_EQ(trainer.run(), std::vector<Bytes>{erg_300});
}

TEST(ControlSession, AnswerForAnotherRequestDoesNotEndTheProcedure) {
  Trainer trainer(ControlProtocol::Ftms, Erg{100});
  trainer.run();
  trainer.session().set_mode(Erg{200});
  trainer.next();
  trainer.acknowledge();
  trainer.answer(ftms::request_control());  // a late answer to something earlier
  trainer.session().set_mode(Erg{300});
  EXPECT_EQ(trainer.next(), std::nullopt);
  trainer.answer(erg_200);
  EXPECT_EQ(trainer.next(), erg_300);
}

TEST(ControlSession, UnansweredWriteIsGivenUpAfterThreeSeconds) {
  test::LogCapture log(rt::log::trainer_ble);
  Trainer trainer(ControlProtocol::Ftms, Erg{100});
  trainer.run();
  trainer.session().set_mode(Erg{200});
  trainer.next();
  trainer.acknowledge();
  trainer.session().set_mode(Erg{300});
  EXPECT_EQ(trainer.session().deadline(), trainer.now + 3s);
  trainer.wait(2999ms);
  EXPECT_EQ(trainer.next(), std::nullopt);
  trainer.wait(1ms);
  EXPECT_TRUE(log.has(Level::warn, "trainer did not answer SetMode(Erg { watts: 200 })"));
  EXPECT_EQ(trainer.next(), erg_300);
}

TEST(ControlSession, WriteWithoutAcknowledgementTimesOutAndItsLateOutcomeIsIgnored) {
  test::LogCapture log(rt::log::trainer_ble);
  Trainer trainer(ControlProtocol::Ftms, Erg{100});
  trainer.run();
  trainer.session().set_mode(Erg{200});
  trainer.next();
  const auto abandoned = trainer.last_id;
  trainer.wait(5s);
  EXPECT_TRUE(log.has(Level::warn, "trainer command SetMode(Erg { watts: 200 }) failed: write timed out"));
  trainer.session().set_mode(Erg{300});
  EXPECT_EQ(trainer.next(), erg_300);
  trainer.session().on_written(abandoned, rt::Status{}, trainer.now);
  trainer.session().set_mode(Erg{100});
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
    trainer.session().set_mode(Erg{watts++});
    ASSERT_TRUE(trainer.next());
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
                  {"timeout", "operation already in progress", "org.bluez.Error.InProgress: Operation already in progress"},
                  true},
        StuckCase{"AcknowledgedWriteInBetween", {"timeout", "timeout", "ok", "timeout", "timeout"}, false},
        StuckCase{"OtherErrorsDoNotCount", {"timeout", "not connected", "timeout", "timeout"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ControlSession, RefusedControlFailsTheTargetAndIsAskedAgainForTheNextOneAfterFiveSeconds) {
  test::LogCapture log(rt::log::trainer_ble);
  Trainer trainer(ControlProtocol::Ftms, Sim{0.0f});
  ASSERT_EQ(trainer.next(), ftms::request_control());
  trainer.acknowledge();
  trainer.answer(ftms::request_control(), 0x05);
  EXPECT_EQ(trainer.refusals, std::vector<std::uint8_t>{0x05});
  EXPECT_TRUE(log.has(Level::warn, "trainer init failed: control refused (result 5)"));
  EXPECT_EQ(trainer.next(), std::nullopt) << "no target is pending";

  trainer.wait(1s);
  trainer.session().set_mode(Erg{200});
  EXPECT_EQ(trainer.next(), std::nullopt) << "held until 5 s after the last request";
  EXPECT_EQ(trainer.session().deadline(), trainer.now + 4s);
  trainer.wait(4s);
  ASSERT_EQ(trainer.next(), ftms::request_control());
  trainer.acknowledge();
  trainer.answer(ftms::request_control());
  EXPECT_EQ(trainer.run(), (std::vector<Bytes>{ftms::start_or_resume(), erg_200}));
}

TEST(ControlSession, TargetFailsWithTheErrorOfItsControlRequest) {
  test::LogCapture log(rt::log::trainer_ble);
  Trainer trainer(ControlProtocol::Ftms, Erg{100});
  trainer.next();
  trainer.wait(5s);
  EXPECT_TRUE(log.has(Level::warn, "trainer init failed: write timed out"));
  trainer.session().set_mode(Erg{200});
  ASSERT_EQ(trainer.next(), ftms::request_control());
  trainer.acknowledge(rt::Error("operation already in progress"));
  EXPECT_TRUE(log.has(Level::warn, "trainer command SetMode(Erg { watts: 200 }) failed: operation already in progress"));
}

TEST(ControlSession, ControlNotPermittedAnswerMakesTheNextTargetAskForControlAgain) {
  Trainer trainer(ControlProtocol::Ftms, Erg{100});
  trainer.run();
  trainer.session().set_mode(Erg{200});
  trainer.next();
  trainer.acknowledge();
  trainer.answer(erg_200, 0x05);
  trainer.session().set_mode(Erg{300});
  EXPECT_EQ(trainer.run(), (std::vector<Bytes>{ftms::request_control(), ftms::start_or_resume(), erg_300}));
}

Bytes arm(float kg) { return wahoo::set_sim_mode(kg, 0.004f, 0.51f); }

TEST(ControlSession, WahooUnlocksArmsThenGradesAndReArmsForANewWeightOnlyWhileArmed) {
  Trainer trainer(ControlProtocol::Wahoo, Sim{2.5f});
  EXPECT_EQ(trainer.run(), (std::vector<Bytes>{wahoo::unlock(), arm(80.0f), wahoo::set_sim_grade(2.5f)}));
  trainer.session().set_weight(72.5f);
  EXPECT_EQ(trainer.run(), std::vector<Bytes>{arm(72.5f)});
  trainer.session().set_mode(Erg{150});
  trainer.session().set_weight(70.0f);
  EXPECT_EQ(trainer.run(), std::vector<Bytes>{wahoo::set_erg_mode(150)}) << "in ERG the weight waits";
  trainer.session().set_mode(Sim{1.0f});
  EXPECT_EQ(trainer.run(), (std::vector<Bytes>{arm(70.0f), wahoo::set_sim_grade(1.0f)}));
}

TEST(ControlSession, UnansweredRequestControlFailsTheTargetButAnUnansweredUnlockCountsAsDone) {
  test::LogCapture log(rt::log::trainer_ble);
  Trainer ftms(ControlProtocol::Ftms, Erg{100});
  ftms.next();
  ftms.acknowledge();
  ftms.wait(3s);
  EXPECT_TRUE(log.has(Level::warn, "trainer did not answer RequestControl"));
  EXPECT_TRUE(log.has(Level::warn, "trainer init failed: control request not answered"));
  EXPECT_EQ(ftms.next(), std::nullopt);

  Trainer wahoo(ControlProtocol::Wahoo, Erg{100});
  wahoo.next();
  wahoo.acknowledge();
  wahoo.wait(3s);
  EXPECT_TRUE(log.has(Level::warn, "trainer did not answer Unlock"));
  EXPECT_EQ(wahoo.next(), wahoo::set_erg_mode(100));
}

TEST(ControlSession, WahooWeightAndGradeTogetherArmOnceWithTheNewestWeight) {
  Trainer trainer(ControlProtocol::Wahoo, Erg{100});
  trainer.run();
  trainer.session().set_weight(72.5f);
  trainer.session().set_mode(Sim{1.0f});
  trainer.session().set_weight(75.0f);
  EXPECT_EQ(trainer.run(), (std::vector<Bytes>{arm(75.0f), wahoo::set_sim_grade(1.0f)}));
}

TEST(ControlSession, WithoutControlCharacteristicNothingIsWritten) {
  ControlSession session(ControlProtocol::None, std::nullopt, Erg{100}, 80.0f);
  session.set_mode(Erg{200});
  EXPECT_EQ(session.next(rt::Clock::now()), std::nullopt);
  EXPECT_EQ(session.deadline(), std::nullopt);
}

}  // namespace
}  // namespace trainer::ble
