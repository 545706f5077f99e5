// The trainer library's byte codecs, each beside the least work its kind of
// call can do on the same machine in the same run: a decoder against one pass
// that sums its notification's bytes, an encoder against allocating the
// buffer it returns. Each measured call names its floor in its label
// ("vs floor/..."); the runner prints the ratio, which stays put when the
// machine is busier or faster and moves when the code does.

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include <benchmark/benchmark.h>

#include "trainer/codec/cadence.hpp"
#include "trainer/codec/cps.hpp"
#include "trainer/codec/csc.hpp"
#include "trainer/codec/ftms.hpp"
#include "trainer/codec/hrs.hpp"
#include "trainer/codec/wahoo.hpp"

namespace {

namespace codec = trainer::codec;
using Bytes = std::vector<std::uint8_t>;

// What a trainer riding at 200 W and 90 rpm sends, in the layouts it uses.
Bytes indoor_bike_data() { return {0x44, 0x00, 0x10, 0x0e, 0xb4, 0x00, 0xc8, 0x00}; }
Bytes cycling_power() { return {0x20, 0x00, 0xc8, 0x00, 0x2a, 0x00, 0x00, 0x40}; }
Bytes csc_measurement() { return {0x03, 0x10, 0x27, 0x00, 0x00, 0x00, 0x40, 0x2a, 0x00, 0x00, 0x40}; }
Bytes heart_rate() { return {0x00, 0x80}; }
Bytes control_point_answer() { return {0x80, 0x05, 0x01}; }

template <class Decode>
void decode_each_pass(benchmark::State& state, const Bytes& bytes, Decode decode, const char* floor) {
  const std::span<const std::uint8_t> view(bytes);
  for (auto _ : state) {
    benchmark::DoNotOptimize(view.data());
    auto decoded = decode(view);
    benchmark::DoNotOptimize(decoded);
  }
  state.SetLabel(floor);
}

void checksum_each_pass(benchmark::State& state, const Bytes& bytes) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(bytes.data());
    unsigned sum = 0;
    for (const auto byte : bytes) sum += byte;
    benchmark::DoNotOptimize(sum);
  }
}

template <class Encode>
void encode_each_pass(benchmark::State& state, Encode encode, const char* floor) {
  for (auto _ : state) {
    auto bytes = encode();
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetLabel(floor);
}

void allocate_each_pass(benchmark::State& state, std::size_t size) {
  for (auto _ : state) {
    Bytes bytes(size);
    benchmark::DoNotOptimize(bytes.data());
  }
}

void floor_checksum_2(benchmark::State& state) { checksum_each_pass(state, heart_rate()); }
void floor_checksum_3(benchmark::State& state) { checksum_each_pass(state, control_point_answer()); }
void floor_checksum_8(benchmark::State& state) { checksum_each_pass(state, indoor_bike_data()); }
void floor_checksum_11(benchmark::State& state) { checksum_each_pass(state, csc_measurement()); }
void floor_alloc_3(benchmark::State& state) { allocate_each_pass(state, 3); }
void floor_alloc_7(benchmark::State& state) { allocate_each_pass(state, 7); }

void ftms_parse_indoor_bike_data(benchmark::State& state) {
  decode_each_pass(state, indoor_bike_data(), codec::ftms::parse_indoor_bike_data, "vs floor/checksum_8B");
}
void ftms_interpret_response(benchmark::State& state) {
  decode_each_pass(state, control_point_answer(), codec::ftms::interpret_response, "vs floor/checksum_3B");
}
void cps_parse_measurement(benchmark::State& state) {
  decode_each_pass(state, cycling_power(), codec::cps::parse_measurement, "vs floor/checksum_8B");
}
void csc_parse_measurement(benchmark::State& state) {
  decode_each_pass(state, csc_measurement(), codec::csc::parse_measurement, "vs floor/checksum_11B");
}
void hrs_parse_measurement(benchmark::State& state) {
  decode_each_pass(state, heart_rate(), codec::hrs::parse_measurement, "vs floor/checksum_2B");
}

// One crank pair a second apart at 90 rpm, as a sensor reports it.
void cadence_update(benchmark::State& state) {
  codec::cadence::CadenceCalc calc;
  auto now = codec::cadence::CadenceCalc::Clock::time_point{};
  std::uint16_t revolutions = 0;
  std::uint16_t event_time = 0;
  for (auto _ : state) {
    revolutions = static_cast<std::uint16_t>(revolutions + 1);
    event_time = static_cast<std::uint16_t>(event_time + 683);  // 2/3 s in 1/1024 s
    now += std::chrono::milliseconds(667);
    benchmark::DoNotOptimize(calc.update(revolutions, event_time, now));
  }
  state.SetLabel("vs floor/checksum_3B");
}

void ftms_set_target_power(benchmark::State& state) {
  encode_each_pass(state, [] { return codec::ftms::set_target_power(200); }, "vs floor/alloc_3B");
}
void ftms_set_indoor_bike_simulation(benchmark::State& state) {
  encode_each_pass(
      state, [] { return codec::ftms::set_indoor_bike_simulation(0.0f, 4.5f, 0.004f, 0.51f); },
      "vs floor/alloc_7B");
}
void wahoo_set_erg_mode(benchmark::State& state) {
  encode_each_pass(state, [] { return codec::wahoo::set_erg_mode(200); }, "vs floor/alloc_3B");
}
void wahoo_set_sim_grade(benchmark::State& state) {
  encode_each_pass(state, [] { return codec::wahoo::set_sim_grade(4.5f); }, "vs floor/alloc_3B");
}

}  // namespace

BENCHMARK(floor_checksum_2)->Name("floor/checksum_2B");
BENCHMARK(floor_checksum_3)->Name("floor/checksum_3B");
BENCHMARK(floor_checksum_8)->Name("floor/checksum_8B");
BENCHMARK(floor_checksum_11)->Name("floor/checksum_11B");
BENCHMARK(floor_alloc_3)->Name("floor/alloc_3B");
BENCHMARK(floor_alloc_7)->Name("floor/alloc_7B");
BENCHMARK(ftms_parse_indoor_bike_data)->Name("ftms/parse_indoor_bike_data");
BENCHMARK(ftms_interpret_response)->Name("ftms/interpret_response");
BENCHMARK(cps_parse_measurement)->Name("cps/parse_measurement");
BENCHMARK(csc_parse_measurement)->Name("csc/parse_measurement");
BENCHMARK(hrs_parse_measurement)->Name("hrs/parse_measurement");
BENCHMARK(cadence_update)->Name("cadence/update");
BENCHMARK(ftms_set_target_power)->Name("ftms/set_target_power");
BENCHMARK(ftms_set_indoor_bike_simulation)->Name("ftms/set_indoor_bike_simulation");
BENCHMARK(wahoo_set_erg_mode)->Name("wahoo/set_erg_mode");
BENCHMARK(wahoo_set_sim_grade)->Name("wahoo/set_sim_grade");
