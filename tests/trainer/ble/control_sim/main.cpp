// control_sim: drives the trainer control session through seeded rides
// against simulated FTMS and Wahoo trainers and their faults, checking the
// control invariants after every event (see invariants.hpp).
//
//   control_sim --seed S [--hours H]         replays one seed
//   control_sim --seeds N [--from S] --hours H   runs N seeds of H ride-hours each
//   --events N      events shown before a violation (default 60)
//   --keep-going    runs every seed and reports each one that fails
//   --brief         a few lines per failing seed, without its events
//   --run-through   rides every seed to its end even after a violation (to
//                   measure the speed of a session that breaks one early)
//   control_sim --trace FILE [--events N] [--show]
//                   plays a rider's trace (spokewire --record, or a report)
//                   as a fixed schedule: the game's targets, weights, the
//                   trainer's statuses and link losses at their offsets; each
//                   control write answered as the trace's trainer answered
//                   its own write of that opcode at that point (see
//                   trace_trainer.hpp); an opcode the trace never wrote, or
//                   never saw answered, gets no answer. After the trace's end
//                   the ride goes on 35 s with nothing new (docs/trace.md).
//                   --show prints the events played even when all held.
//
// Exits 1 when an invariant broke, 2 on a bad command line or a file that is
// not a trace with control writes.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>
#include <map>
#include <cstdlib>
#include <string>
#include <string_view>

#include "runtime/log.hpp"
#include "simulation.hpp"
#include "trace_playback.hpp"

namespace {

struct Options {
  std::uint64_t from = 1;
  std::uint64_t seeds = 1;
  double hours = 1.0;
  std::size_t events = 60;
  bool keep_going = false;
  bool brief = false;
  bool run_through = false;
  std::string trace;  // a rider's trace to play instead of seeded rides
  bool show = false;
};

bool parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "--keep-going") {
      options.keep_going = true;
    } else if (arg == "--brief") {
      options.brief = true;
    } else if (arg == "--run-through") {
      options.run_through = true;
    } else if (arg == "--show") {
      options.show = true;
    } else if (arg == "--trace") {
      const char* path = value();
      if (path == nullptr) return false;
      options.trace = path;
    } else if (arg == "--seed" || arg == "--from" || arg == "--seeds" || arg == "--hours" || arg == "--events") {
      const char* text = value();
      if (text == nullptr) return false;
      char* end = nullptr;
      if (arg == "--hours") {
        options.hours = std::strtod(text, &end);
        if (!(options.hours > 0.0)) return false;
      } else {
        const auto number = std::strtoull(text, &end, 10);
        if (arg == "--seed") {
          options.from = number;
          options.seeds = 1;
        } else if (arg == "--from") {
          options.from = number;
        } else if (arg == "--seeds") {
          options.seeds = number;
        } else {
          options.events = number;
        }
      }
      if (end == text || *end != '\0') return false;
    } else {
      return false;
    }
  }
  return options.seeds > 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: control_sim [--seed S | --seeds N [--from S]] [--hours H] [--events N] [--keep-going] "
                 "[--brief] [--run-through]\n"
                 "       control_sim --trace FILE [--events N] [--show]\n");
    return 2;
  }
  // The session's log lines cost more than the simulation; SPOKEWIRE_LOG
  // shows them when one seed is looked into.
  const char* log_filter = std::getenv("SPOKEWIRE_LOG");
  rt::log::set_filter(log_filter ? log_filter : "off");
  if (!options.trace.empty()) return control_sim::play_trace_file({options.trace, options.events, options.show});
  const auto length = std::chrono::duration_cast<control_sim::Duration>(std::chrono::duration<double, std::ratio<3600>>(options.hours));
  const auto started = std::chrono::steady_clock::now();
  std::uint64_t failed = 0;
  std::uint64_t events = 0;
  std::uint64_t ran = 0;
  for (std::uint64_t seed = options.from; seed < options.from + options.seeds; ++seed) {
    const auto result = control_sim::run({seed, length, options.events, options.run_through});
    ++ran;
    events += result.events;
    if (result.ok) continue;
    ++failed;
    if (options.brief) {
      std::printf("%s", result.report.substr(0, result.report.find("  last events")).c_str());
    } else {
      std::printf("%s\n", result.report.c_str());
    }
    std::fflush(stdout);
    if (!options.keep_going) break;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const double ride_hours = static_cast<double>(ran) * options.hours;
  std::printf("control_sim: %llu seeds from %llu, %.0f ride-hours, %llu events in %.1f s (%.0f ride-hours/s): %s\n",
              static_cast<unsigned long long>(ran), static_cast<unsigned long long>(options.from), ride_hours,
              static_cast<unsigned long long>(events), seconds, seconds > 0 ? ride_hours / seconds : 0.0,
              failed == 0 ? "every invariant held" : (std::to_string(failed) + " seeds broke an invariant").c_str());
  return failed == 0 ? 0 : 1;
}
