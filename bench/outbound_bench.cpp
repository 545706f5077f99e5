// Rendering the bridge's messages to the game, beside writing out the same
// JSON document already built (nlohmann's dump alone). The bridge writes its
// texts without building a document, so its whole rendering should cost no
// more than that dump: a ratio above 1 is a regression. The telemetry text is
// rendered four times a second, once for every game together, so its cost is
// per tick, not per game.

#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "riding_frame.hpp"
#include "spokewire/protocol/outbound.hpp"

namespace {

// What examples/virtual-world.json answers to a scan.
std::vector<trainer::ble::DeviceInfo> five_devices() {
  using namespace trainer::ble;
  return {{"C4:DE:11:22:33:44", "KICKR CORE 1234", -48, {kind_trainer, kind_power}},
          {"E8:FE:55:66:77:88", "Wahoo KICKR SNAP 5678", -62, {kind_trainer, kind_power}},
          {"D0:0D:AA:BB:CC:01", "Assioma 01", -55, {kind_power}},
          {"F1:23:45:67:89:AB", "CADENCE 4242", -70, {kind_cadence}},
          {"EC:11:27:00:00:2A", "HRM-Pro 42", -66, {kind_heart_rate}}};
}

constexpr const char* bad_message = "bad message: invalid type: string \"200\", expected u16";

template <class Render>
void render_each_pass(benchmark::State& state, Render render, const char* floor) {
  for (auto _ : state) {
    auto text = render();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetLabel(floor);
}

// The document behind a rendered text, built once; only its writing is timed.
void dump_each_pass(benchmark::State& state, const std::string& rendered) {
  const auto document = nlohmann::json::parse(rendered);
  for (auto _ : state) {
    auto text = document.dump();
    benchmark::DoNotOptimize(text.data());
  }
}

void floor_dump_telemetry(benchmark::State& state) {
  dump_each_pass(state, spokewire::telemetry_text(bench::riding_frame()));
}
void floor_dump_scan_result(benchmark::State& state) {
  dump_each_pass(state, spokewire::scan_result_text(five_devices()));
}
void floor_dump_error(benchmark::State& state) { dump_each_pass(state, spokewire::error_text(bad_message)); }

void telemetry_text_riding(benchmark::State& state) {
  const auto frame = bench::riding_frame();
  render_each_pass(state, [&] { return spokewire::telemetry_text(frame); }, "vs floor/json_dump_telemetry");
}
void telemetry_text_no_trainer(benchmark::State& state) {
  const spokewire::TelemetryFrame frame;
  render_each_pass(state, [&] { return spokewire::telemetry_text(frame); }, "vs floor/json_dump_telemetry");
}
void scan_result_text_five(benchmark::State& state) {
  const auto devices = five_devices();
  render_each_pass(state, [&] { return spokewire::scan_result_text(devices); }, "vs floor/json_dump_scan_result");
}
void error_text_bad_message(benchmark::State& state) {
  render_each_pass(state, [] { return spokewire::error_text(bad_message); }, "vs floor/json_dump_error");
}

}  // namespace

BENCHMARK(floor_dump_telemetry)->Name("floor/json_dump_telemetry");
BENCHMARK(floor_dump_scan_result)->Name("floor/json_dump_scan_result");
BENCHMARK(floor_dump_error)->Name("floor/json_dump_error");
BENCHMARK(telemetry_text_riding)->Name("telemetry_text/riding");
BENCHMARK(telemetry_text_no_trainer)->Name("telemetry_text/no_trainer");
BENCHMARK(scan_result_text_five)->Name("scan_result_text/five_devices");
BENCHMARK(error_text_bad_message)->Name("error_text/bad_message");
