// The reader of the game's messages, beside a general JSON parse of the same
// text (nlohmann::json::parse, building a document): the floor every reader
// of these texts pays in some form. The runner prints each reader call as a
// ratio to the parse of its own text, named in its label.

#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "spokewire/protocol/client_msg.hpp"

namespace {

// What the game sends most: a new ERG target, in both accepted forms.
constexpr const char* erg_object = R"({"t":"erg","watts":200})";
constexpr const char* erg_array = R"(["erg",200])";
constexpr const char* sensors_object =
    R"({"t":"sensors","power":"D0:0D:AA:BB:CC:01","cadence":"auto","heart_rate":"EC:11:27:00:00:2A"})";
// A member of the wrong type: read to the end, then refused with its description.
constexpr const char* bad_watts = R"({"t":"erg","watts":"200"})";

void read_each_pass(benchmark::State& state, const std::string& text, const char* floor) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(text.data());
    auto result = spokewire::read_client_msg(text);
    benchmark::DoNotOptimize(result);
  }
  state.SetLabel(floor);
}

void parse_each_pass(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(text.data());
    auto document = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(document);
  }
}

void floor_parse_erg_object(benchmark::State& state) { parse_each_pass(state, erg_object); }
void floor_parse_erg_array(benchmark::State& state) { parse_each_pass(state, erg_array); }
void floor_parse_sensors(benchmark::State& state) { parse_each_pass(state, sensors_object); }
void floor_parse_bad_watts(benchmark::State& state) { parse_each_pass(state, bad_watts); }

void read_erg_object(benchmark::State& state) { read_each_pass(state, erg_object, "vs floor/json_parse_erg_object"); }
void read_erg_array(benchmark::State& state) { read_each_pass(state, erg_array, "vs floor/json_parse_erg_array"); }
void read_sensors(benchmark::State& state) { read_each_pass(state, sensors_object, "vs floor/json_parse_sensors"); }
void read_bad_watts(benchmark::State& state) { read_each_pass(state, bad_watts, "vs floor/json_parse_bad_watts"); }

}  // namespace

BENCHMARK(floor_parse_erg_object)->Name("floor/json_parse_erg_object");
BENCHMARK(floor_parse_erg_array)->Name("floor/json_parse_erg_array");
BENCHMARK(floor_parse_sensors)->Name("floor/json_parse_sensors");
BENCHMARK(floor_parse_bad_watts)->Name("floor/json_parse_bad_watts");
BENCHMARK(read_erg_object)->Name("read_client_msg/erg_object");
BENCHMARK(read_erg_array)->Name("read_client_msg/erg_array");
BENCHMARK(read_sensors)->Name("read_client_msg/sensors");
BENCHMARK(read_bad_watts)->Name("read_client_msg/bad_message");
