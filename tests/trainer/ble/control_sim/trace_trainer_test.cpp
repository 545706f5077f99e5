#include "trace_trainer.hpp"

#include <gtest/gtest.h>

namespace control_sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

TracedWrite request(std::int64_t at, int connection, std::uint8_t result) {
  return TracedWrite{at, connection, {0x00}, {}, 0, Bytes{0x80, 0x00, result}, 300, {}};
}

// Control refused once on each of two connections, granted after.
TraceSchedule control_refused_once() {
  TraceSchedule s;
  s.writes[0x00] = {request(2000, 1, 0x05), request(3300, 1, 0x01), request(32500, 2, 0x05), request(33800, 2, 0x01)};
  return s;
}

struct Play {
  std::int64_t session_writes_at;
  std::int64_t plays;  // the trace's write it is answered as
};

struct PlayCase {
  const char* name;
  std::vector<Play> plays;  // in order, on one trainer
};

const PlayCase play_cases[] = {
    {"at the trace's own times: each its own", {{2000, 2000}, {3300, 3300}, {32500, 32500}, {33800, 33800}}},
    {"faster than the trace: the next one of the connection, then its last one again",
     {{2000, 2000}, {2100, 3300}, {2200, 3300}, {2300, 3300}}},
    {"before the trace's first: the first", {{500, 2000}, {1000, 3300}}},
    {"slower than the trace: the newest made by then", {{3400, 3300}, {33000, 32500}, {40000, 33800}, {41000, 33800}}},
    {"a new connection of the trace starts afresh with its own first", {{2000, 2000}, {3300, 3300}, {32600, 32500}}},
};

void PrintTo(const PlayCase& c, std::ostream* out) { *out << c.name; }

class PlaysTheTrace : public testing::TestWithParam<PlayCase> {};

TEST_P(PlaysTheTrace, TheWriteOfTheSameOpcodeAtThatPoint) {
  const auto schedule = control_refused_once();
  TraceTrainer trainer(schedule);
  for (const auto& [at, expected] : GetParam().plays) {
    const auto* played = trainer.play({0x00}, at).as;
    ASSERT_NE(played, nullptr);
    EXPECT_EQ(played->at_ms, expected) << "the session's write at " << at << " ms";
  }
}

INSTANTIATE_TEST_SUITE_P(TraceTrainer, PlaysTheTrace, testing::ValuesIn(play_cases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(TraceTrainer, AnOpcodeTheTraceNeverWroteIsNotAnswered) {
  const auto schedule = control_refused_once();
  TraceTrainer trainer(schedule);
  EXPECT_EQ(trainer.play({0x07}, 2000).as, nullptr);
}

TEST(TraceTrainer, HoldsWhatItTookEchoesTheSessionsValueAndHearsOtherApps) {
  TraceSchedule s;
  s.capabilities.status_notifications = true;
  s.capabilities.inclination_range = trainer::LevelRange{-10.0f, 20.0f, 0.1f};
  s.writes[0x00] = {request(50, 1, 0x01)};
  s.writes[0x05] = {TracedWrite{100, 1, {0x05, 0xc8, 0x00}, {}, 0, Bytes{0x80, 0x05, 0x01}, 300, 300}};
  s.writes[0x11] = {TracedWrite{200, 1, {0x11, 0, 0, 0xfa, 0x00, 0x28, 0x33}, {}, 0, Bytes{0x80, 0x11, 0x04}, 300, {}}};
  TraceTrainer trainer(s);
  const auto t = Time{} + std::chrono::hours(1);
  trainer.took({0x00}, *trainer.play({0x00}, 4000).as, t);

  EXPECT_EQ(trainer.would_hold(trainer::Erg{150}), (Target{Target::Kind::erg, 150}));
  EXPECT_EQ(trainer.would_hold(trainer::Sim{2.0f}), std::nullopt);  // the trace's trainer never took a grade

  const Bytes erg150{0x05, 0x96, 0x00};
  const auto* played = trainer.play(erg150, 5000).as;
  ASSERT_NE(played, nullptr);
  trainer.took(erg150, *played, t);
  EXPECT_EQ(trainer.held(), (Target{Target::Kind::erg, 150}));
  EXPECT_TRUE(trainer.echoed());
  EXPECT_EQ(trainer.echo(erg150), (Bytes{0x08, 0x96, 0x00}));

  const Bytes grade25{0x11, 0, 0, 0xc4, 0x09, 0x28, 0x33};  // 25 %: the trainer holds its 20 %
  EXPECT_EQ(trainer.echo(grade25), (Bytes{0x12, 0, 0, 0xd0, 0x07, 0x28, 0x33}));
  trainer.took(grade25, *trainer.play(grade25, 5100).as, t);  // answered "busy": not taken
  EXPECT_EQ(trainer.held(), (Target{Target::Kind::erg, 150}));
  ASSERT_TRUE(trainer.last_refusal());
  EXPECT_EQ(trainer.last_refusal()->result, 0x04);

  EXPECT_TRUE(trainer.status({0x08, 0xfa, 0x00}, t));  // another app's 250 W
  EXPECT_EQ(trainer.held(), (Target{Target::Kind::erg, 250}));
  EXPECT_EQ(trainer.take_overs().size(), 1u);
  EXPECT_FALSE(trainer.status({0xff}, t));
  EXPECT_FALSE(trainer.status({0x01}, t));  // a reset: it holds nothing
  EXPECT_EQ(trainer.held(), std::nullopt);
}

struct WithoutControlCase {
  const char* name;
  trainer::ControlProtocol protocol;
  std::uint8_t request;  // the request for control
  Bytes target;          // a target write
  Bytes granted;         // the trace's answers
  Bytes taken;
  std::optional<Bytes> refused;  // the answer without control; none: ignored
};

void PrintTo(const WithoutControlCase& c, std::ostream* out) { *out << c.name; }

const WithoutControlCase without_control_cases[] = {
    {"FTMS answers control not permitted", trainer::ControlProtocol::Ftms, 0x00, {0x05, 0xc8, 0x00},
     {0x80, 0x00, 0x01}, {0x80, 0x05, 0x01}, Bytes{0x80, 0x05, 0x05}},
    {"Wahoo ignores the write", trainer::ControlProtocol::Wahoo, 0x20, {0x42, 0xc8, 0x00}, {0x01, 0x20},
     {0x01, 0x42}, std::nullopt},
};

class WithoutControl : public testing::TestWithParam<WithoutControlCase> {};

TEST_P(WithoutControl, TheTrainerTakesNothingButTheRequestForControlUntilItGrantsItAgain) {
  const auto& c = GetParam();
  TraceSchedule s;
  s.protocol = c.protocol;
  s.writes[c.request] = {TracedWrite{50, 1, {c.request}, {}, 0, c.granted, 300, {}}};
  s.writes[c.target[0]] = {TracedWrite{100, 1, c.target, {}, 0, c.taken, 300, {}}};
  TraceTrainer trainer(s);
  const auto t = Time{} + std::chrono::hours(1);
  const auto answer_to = [&](const Bytes& write, std::int64_t at) {
    const auto played = trainer.play(write, at);
    trainer.took(write, *played.as, t);
    return played.as->answer;
  };

  EXPECT_EQ(answer_to(c.target, 100), c.refused);  // a new link: control not asked for yet
  EXPECT_EQ(answer_to({c.request}, 150), c.granted);
  EXPECT_EQ(answer_to(c.target, 200), c.taken);  // the trace's own answer, not used up before
  if (c.protocol == trainer::ControlProtocol::Ftms) {
    trainer.status({0xff}, t);
    EXPECT_EQ(answer_to(c.target, 300), c.refused);
    EXPECT_EQ(answer_to({c.request}, 350), c.granted);
  }
  trainer.link_dropped();
  EXPECT_EQ(answer_to(c.target, 400), c.refused);
}

INSTANTIATE_TEST_SUITE_P(TraceTrainer, WithoutControl, testing::ValuesIn(without_control_cases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

}  // namespace
}  // namespace control_sim
