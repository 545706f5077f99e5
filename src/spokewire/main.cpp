// spokewire: bridges a smart trainer and cycling sensors to the game over a
// WebSocket on 127.0.0.1.

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#if defined(__GLIBC__)  // defined by the C library's headers above
#include <malloc.h>
#endif

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "central/central_setting.hpp"
#include "runtime/essential_task.hpp"
#include "runtime/limits.hpp"
#include "runtime/log.hpp"
#include "runtime/platform/broken_pipe.hpp"
#include "runtime/platform/console_stop.hpp"
#include "runtime/task.hpp"
#include "spokewire/args.hpp"
#include "spokewire/bridge/parent_watch.hpp"
#include "spokewire/server/server.hpp"
#include "spokewire/bridge/supervisor.hpp"
#include "spokewire/bridge/telemetry_loop.hpp"
#include "spokewire/diagnosis/timeline_report.hpp"
#include "spokewire/doctor/doctor.hpp"
#include "spokewire/doctor/report.hpp"
#include "spokewire/doctor/running_doctor.hpp"
#include "runtime/recent_log.hpp"
#include "runtime/waker.hpp"
#include "spokewire/trace_setup.hpp"

namespace {

using namespace spokewire;

// The bridge's recent warnings and errors, as a watch that starts now replays them.
std::vector<rt::log::Record> recent_log_records(rt::Executor executor) {
  rt::Waker waker(std::move(executor));
  rt::log::LogWatch watch;
  watch.set_waker(waker);
  watch.start();
  std::vector<rt::log::Record> records;
  while (auto record = watch.try_receive()) records.push_back(std::move(*record));
  return records;
}

// The report and the doctor take their arguments by value: the coroutine outlives the call that starts it.
rt::Task<std::string> bug_report(std::shared_ptr<central::Central> central, central::trace::RecorderPtr trace,
                                 std::uint16_t port, rt::Executor executor) {
  const auto findings = co_await doctor::running_bridge_findings(*central, *trace, port);
  co_return doctor::report_text(*trace, findings, recent_log_records(std::move(executor)));
}

rt::Task<std::string> doctor_json(std::shared_ptr<central::Central> central, central::trace::RecorderPtr trace,
                                  std::uint16_t port) {
  const auto findings = co_await doctor::running_bridge_findings(*central, *trace, port);
  co_return doctor::findings_json(findings).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// An essential task's end as the value run_bridge gives.
rt::Task<std::optional<rt::Error>> ending(rt::Task<rt::Error> task) { co_return co_await std::move(task); }

// Starts the bridge's tasks; gives the error that ends the bridge. The
// telemetry loop and the supervisor (which runs the sensor step too) start
// again when they end; the listener owns its port and ends the bridge.
rt::Task<std::optional<rt::Error>> run_bridge(Args args, std::shared_ptr<central::Central> central,
                                              central::trace::RecorderPtr trace) {
  using namespace rt::asio::experimental::awaitable_operators;
  auto ex = co_await rt::asio::this_coro::executor;
  auto state = make_shared_state(initial_target(args));
  (co_await state->lock())->trace = std::move(trace);
  if (args.parent_pid) rt::detach(ex, watch_parent(*args.parent_pid));
  GameBroadcast out = rt::make_broadcast<std::string>(rt::limits::broadcast_texts);
  auto telemetry = ending(rt::keep_running("telemetry loop", [state, out] { return telemetry_loop(state, out); }));
  // The port is bound and the listening line logged before anything reaches
  // for Bluetooth (the supervisor's first lookup would, with --device), so
  // a slow system bus never keeps the game from finding the bridge.
  auto acceptor = bind_listener(ex, args.port);
  if (!acceptor) co_return acceptor.error();
  auto supervising =
      ending(rt::keep_running("supervisor", [state, out, central] { return supervisor(state, out, central); }));
  ServerSettings settings{std::move(args.allowed_origins), {}};
  boost::system::error_code ignored;
  const auto port = acceptor->local_endpoint(ignored).port();
  auto trace_now = (co_await state->lock())->trace;
  settings.documents.report = [=](rt::Executor executor) { return bug_report(central, trace_now, port, executor); };
  settings.documents.doctor = [=](rt::Executor) { return doctor_json(central, trace_now, port); };
  auto listening = ending(rt::run_until_failure(
      "accept loop", accept_loop(std::move(acceptor.value()), state, out, central, std::move(settings))));
  auto ended = co_await (std::move(telemetry) || std::move(supervising) || std::move(listening));
  co_return std::visit([](std::optional<rt::Error>& error) { return std::move(error); }, ended);
}

// glibc gives the top of the heap back to the kernel once 128 KiB of it are
// free. With hundreds of games every telemetry tick's writes grow the heap past
// that, and the next tick faults the pages back in; keeping up to 64 MiB costs
// nothing with few games and saves that work with many.
void keep_heap() {
#if defined(__GLIBC__)
  mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  keep_heap();
  rt::platform::end_on_console_stop();
  rt::platform::survive_broken_pipes();
  rt::log::install();
  auto parsed = parse_args(std::vector<std::string>(argv, argv + argc), std::cout, std::cerr);
  if (const auto* exit_now = std::get_if<ExitNow>(&parsed)) return exit_now->status;
  auto args = std::get<Args>(std::move(parsed));
  if (args.trace_file) return diagnosis::print_trace(*args.trace_file, args.json, std::cout, std::cerr);
  if (args.doctor) return doctor::run_doctor(args, std::cout);

  // One event-loop thread runs every task; see the README's architecture notes.
  rt::asio::io_context io;
  auto central = central::from_environment(io.get_executor());
  auto trace = start_trace(args);
  if (!central || !trace) {
    std::cerr << "Error: " << (central ? trace.error() : central.error()).chain() << "\n";
    return 1;
  }
  auto traced_central = traced(std::move(central.value()), trace.value());

  std::optional<rt::Error> failure;
  rt::asio::co_spawn(io, run_bridge(std::move(args), std::move(traced_central), std::move(trace.value())),
                     [&](std::exception_ptr thrown, std::optional<rt::Error> error) {
                       failure = thrown ? rt::Error("internal error") : std::move(error);
                       io.stop();
                     });
  io.run();
  if (failure) {
    std::cout.flush();
    std::cerr << "Error: " << failure->chain() << "\n";
    return 1;
  }
  return 0;
}
