#include "trace_schedule.hpp"

#include <gtest/gtest.h>

namespace control_sim {
namespace {

using Kind = TracedEvent::Kind;
using Bytes = std::vector<std::uint8_t>;

const std::string header = R"({"format":"spokewire-trace","version":1})";
const std::string trainer = R"("address":"C4:DE:11:22:33:44")";

std::string line(int ms, const std::string& ev, const std::string& fields = "") {
  return "{\"ms\":" + std::to_string(ms) + ",\"ev\":\"" + ev + "\"," + trainer + (fields.empty() ? "" : ",") +
         fields + "}";
}
std::string write(int ms, const std::string& hex, const std::string& more = R"("ok":true,"ack_ms":4)") {
  return line(ms, "write", R"("uuid":"2ad9","hex":")" + hex + "\"," + more);
}
std::string notify(int ms, const std::string& uuid, const std::string& hex) {
  return line(ms, "notify", R"("uuid":")" + uuid + R"(","hex":")" + hex + "\"");
}
std::string game(int ms, const std::string& text) {
  return "{\"ms\":" + std::to_string(ms) + R"(,"ev":"game_in","text":)" + text + "}";
}

TracedEvent mode(std::int64_t at, trainer::Mode m) { return TracedEvent{Kind::game_mode, at, m}; }
TracedEvent weight(std::int64_t at, float kg) { return TracedEvent{Kind::game_weight, at, {}, kg}; }
TracedEvent status(std::int64_t at, Bytes value) { return TracedEvent{Kind::status, at, {}, 0.0f, std::move(value)}; }
TracedEvent link(std::int64_t at, bool up) { return TracedEvent{up ? Kind::link_back : Kind::link_lost, at}; }

struct Case {
  const char* name;
  std::vector<std::string> lines;  // after the header
  std::vector<TracedEvent> events;
  std::map<std::uint8_t, std::vector<TracedWrite>> writes;
};

const Case cases[] = {
    {"the game's targets and weights as the bridge takes them; what it refuses or does not steer the trainer with is left out",
     {game(5, R"("{\"t\":\"erg\",\"watts\":200}")"), game(6, R"("[\"sim\",2.5]")"),
      game(7, R"("{\"t\":\"rider\",\"weight\":80}")"), game(8, R"("{\"t\":\"rider\",\"weight\":900}")"),
      game(9, R"("{\"t\":\"bogus\"}")"), game(10, R"("{\"t\":\"connect\",\"id\":\"KICKR\"}")"),
      line(100, "connect", R"("ok":true)"), write(101, "00")},
     {mode(5, trainer::Erg{200}), mode(6, trainer::Sim{2.5f}), weight(7, 80.0f), link(100, true)},
     {{0x00, {TracedWrite{101, 1, {0x00}, {}, 4, {}, 0, {}}}}}},
    {"a write's answer and echo belong to it; a status that comes later, or of another kind, is the trainer's own",
     {line(100, "connect", R"("ok":true)"), write(200, "05c800"), notify(500, "2ad9", "800501"),
      notify(500, "2ada", "08c800"), notify(4000, "2ada", "08fa00"), notify(4100, "2ada", "ff"),
      notify(4200, "2ada", "01")},
     {link(100, true), status(4000, {0x08, 0xfa, 0x00}), status(4100, {0xff}), status(4200, {0x01})},
     {{0x05, {TracedWrite{200, 1, {0x05, 0xc8, 0x00}, {}, 4, Bytes{0x80, 0x05, 0x01}, 300, 300}}}}},
    {"an echo before the answer still belongs to the write",
     {line(100, "connect", R"("ok":true)"), write(200, "110000fa002833"), notify(250, "2ada", "120000fa002833"),
      notify(260, "2ad9", "801101")},
     {link(100, true)},
     {{0x11, {TracedWrite{200, 1, {0x11, 0x00, 0x00, 0xfa, 0x00, 0x28, 0x33}, {}, 4, Bytes{0x80, 0x11, 0x01}, 60, 50}}}}},
    {"a failed write, a write never answered, and a late answer that goes to the newest write of its opcode",
     {line(100, "connect", R"("ok":true)"), write(200, "00", R"("ok":false,"error":"ATT error: 0x0e","ack_ms":30)"),
      write(300, "00"), write(400, "07"), notify(4400, "2ad9", "800001")},
     {link(100, true)},
     {{0x00, {TracedWrite{200, 1, {0x00}, "ATT error: 0x0e", 30, {}, 0, {}},
              TracedWrite{300, 1, {0x00}, {}, 4, Bytes{0x80, 0x00, 0x01}, 4100, {}}}},
      {0x07, {TracedWrite{400, 1, {0x07}, {}, 4, {}, 0, {}}}}}},
    {"link losses and reconnects; writes know their connection; a failed connect changes nothing",
     {line(100, "connect", R"("ok":true)"), write(150, "00"), line(900, "stream_end"), line(900, "disconnect", R"("ok":true)"),
      line(1000, "connect", R"("ok":false,"error":"le-connection-abort-by-local")"), line(2000, "connect", R"("ok":true)"),
      write(2100, "00"), line(3000, "link", R"("connected":false)")},
     {link(100, true), link(900, false), link(2000, true), link(3000, false)},
     {{0x00, {TracedWrite{150, 1, {0x00}, {}, 4, {}, 0, {}}, TracedWrite{2100, 2, {0x00}, {}, 4, {}, 0, {}}}}}},
    {"a report's trace that begins in the middle of a connection has the link up from its first event",
     {notify(7000, "2ad2", "4400c800"), write(7100, "05c800")},
     {link(7000, true)},
     {{0x05, {TracedWrite{7100, 1, {0x05, 0xc8, 0x00}, {}, 4, {}, 0, {}}}}}},
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class ReadsTheSchedule : public testing::TestWithParam<Case> {};

TEST_P(ReadsTheSchedule, FromTheTraceLines) {
  std::vector<std::string> lines{header};
  lines.insert(lines.end(), GetParam().lines.begin(), GetParam().lines.end());
  const auto schedule = read_trace_schedule(lines);
  ASSERT_TRUE(schedule) << schedule.error().message();
  EXPECT_EQ(schedule->trainer, "C4:DE:11:22:33:44");
  EXPECT_EQ(schedule->events, GetParam().events);
  EXPECT_EQ(schedule->writes, GetParam().writes);
}

INSTANTIATE_TEST_SUITE_P(TraceSchedule, ReadsTheSchedule, testing::ValuesIn(cases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(TraceSchedule, TheTrainerIsWhatItsFirstConnectionRead) {
  const auto schedule = read_trace_schedule({
      header,
      line(10, "connect", R"("ok":true)"),
      line(11, "subscribe", R"("uuid":"2ada","ok":true)"),
      line(12, "read", R"("uuid":"2acc","hex":"024000000e200000","ok":true)"),  // power and simulation targets
      line(13, "read", R"("uuid":"2ad8","hex":"0000dc050100","ok":true)"),      // 0..1500 W step 1
      line(14, "read", R"("uuid":"2ad5","hex":"9cffc8000100","ok":true)"),      // -10..20 % step 0.1
      write(15, "00"),
      line(20, "disconnect", R"("ok":true)"),
      line(30, "connect", R"("ok":true)"),
      line(31, "read", R"("uuid":"2ad8","hex":"0000e8030100","ok":true)"),
  });
  ASSERT_TRUE(schedule) << schedule.error().message();
  EXPECT_EQ(schedule->protocol, trainer::ControlProtocol::Ftms);
  const auto& c = schedule->capabilities;
  EXPECT_TRUE(c.status_notifications);
  EXPECT_TRUE(c.offers_erg);
  EXPECT_TRUE(c.offers_grade);
  EXPECT_EQ(c.power_range, (trainer::PowerRange{0, 1500, 1}));
  ASSERT_TRUE(c.inclination_range);
  EXPECT_FLOAT_EQ(c.inclination_range->min, -10.0f);
  EXPECT_FLOAT_EQ(c.inclination_range->max, 20.0f);
  EXPECT_EQ(schedule->end_ms, 31);
}

TEST(TraceSchedule, AStatusNotificationSaysTheTrainerHasStatusWhenTheSubscriptionIsBeforeTheTrace) {
  const auto with = read_trace_schedule({header, write(10, "00"), notify(20, "2ada", "ff")});
  ASSERT_TRUE(with);
  EXPECT_TRUE(with->capabilities.status_notifications);
  const auto without = read_trace_schedule({header, write(10, "00"), notify(20, "2ad9", "800001")});
  ASSERT_TRUE(without);
  EXPECT_FALSE(without->capabilities.status_notifications);
}

TEST(TraceSchedule, AWahooTrainerAnswersResultThenOpcodeAndHasNoStatus) {
  const std::string wahoo = R"("uuid":"a026e005-0a7d-4ab3-97fa-f1500f9feb8b")";
  const auto read = read_trace_schedule({
      header,
      line(10, "connect", R"("ok":true)"),
      line(20, "write", wahoo + R"(,"hex":"42c800","ok":true,"ack_ms":0)"),
      line(90, "notify", wahoo + R"(,"hex":"0042")"),
  });
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->protocol, trainer::ControlProtocol::Wahoo);
  EXPECT_FALSE(read->capabilities.status_notifications);
  EXPECT_EQ(read->writes.at(0x42).at(0).answer, (Bytes{0x00, 0x42}));
  EXPECT_EQ(read->writes.at(0x42).at(0).answer_ms, 70);
}

TEST(TraceSchedule, RefusesWhatIsNoTraceOrHasNoTrainer) {
  EXPECT_FALSE(read_trace_schedule({}));
  EXPECT_FALSE(read_trace_schedule({R"({"format":"something else"})", write(1, "00")}));
  EXPECT_FALSE(read_trace_schedule({header, "not json", write(1, "00")}));
  const auto no_trainer = read_trace_schedule({header, notify(5, "2a37", "0050")});
  ASSERT_FALSE(no_trainer);
  EXPECT_EQ(no_trainer.error().message(), "the trace has no control writes to a trainer");
  // A crash may cut the last line short.
  EXPECT_TRUE(read_trace_schedule({header, write(1, "00"), R"({"ms":2,"ev":"no)"}));
}

}  // namespace
}  // namespace control_sim
