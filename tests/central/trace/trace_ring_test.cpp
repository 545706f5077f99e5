#include "central/trace/trace_ring.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "central/trace/recorder.hpp"

namespace central::trace {
namespace {

using namespace std::chrono_literals;

// An hour of a 4 Hz trainer and three 4 Hz sensors, telemetry four times a
// second and a control write every 10 s, on a clock the test moves: the
// ring never holds more than its bound, and the bound never cuts into the
// last ten minutes.
TEST(TraceRing, AnHourOfATrainerAndThreeSensorsKeepsTheLastTenMinutesWithinTheBound) {
  const auto start = rt::Clock::time_point{} + 1h;
  Recorder recorder(RunInfo{"0.0.0", "linux", "virtual:/a/world.json"}, std::nullopt, false, start);
  const std::string telemetry_text(400, 'x');
  const std::string addresses[] = {"C4:DE:11:22:33:44", "D1:00:00:00:00:01", "D1:00:00:00:00:02",
                                   "D1:00:00:00:00:03"};
  const std::vector<std::uint8_t> indoor_bike_data{0x44, 0x02, 0x10, 0x0e, 0xb4, 0x00, 0xc8, 0x00, 0x00, 0x00, 0x00};
  std::size_t most = 0;
  for (auto t = 0ms; t < 1h; t += 250ms) {
    const auto now = start + t;
    for (const auto& address : addresses) {
      recorder.record("notify", {{"address", address}, {"uuid", "2ad2"}, {"hex", hex(indoor_bike_data)}}, now);
    }
    recorder.telemetry(telemetry_text, now);
    if (t % 10s == 0ms) {
      recorder.record("write", {{"address", addresses[0]}, {"uuid", "2ad9"}, {"hex", "05c800"}, {"ok", true},
                                {"ack_ms", 40}},
                      now);
    }
    most = std::max(most, recorder.ring().bytes());
  }
  EXPECT_LE(most, ring_bytes);
  const auto last_ms = recorder.offset_ms(start + 1h - 250ms);
  EXPECT_LE(recorder.ring().oldest_ms(), last_ms - ring_window_ms + 250);
  EXPECT_GE(recorder.ring().oldest_ms(), last_ms - ring_window_ms);
}

TEST(TraceRing, LinesOlderThanTheWindowGo) {
  TraceRing ring(1000, 1 << 20);
  ring.add(0, "a");
  ring.add(500, "b");
  ring.add(1200, "c");
  EXPECT_EQ(ring.lines(), (std::vector<std::string>{"b", "c"}));
}

TEST(TraceRing, AFloodLetsGoOfTheOldestLinesToStayWithinItsBytes) {
  const std::string line(100, 'n');
  TraceRing ring(1000000, 10 * TraceRing::cost(line));
  for (int i = 0; i < 1000; ++i) ring.add(i, line);
  EXPECT_EQ(ring.size(), 10u);
  EXPECT_LE(ring.bytes(), 10 * TraceRing::cost(line));
  EXPECT_EQ(ring.oldest_ms(), 990);
}

}  // namespace
}  // namespace central::trace
