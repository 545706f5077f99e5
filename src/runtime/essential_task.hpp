#pragma once
// Tasks the bridge cannot do its job without: the telemetry loop, the
// supervisor and the listener. None of them may end quietly: a bridge that
// still listens but sends no telemetry looks alive to the game and helps
// nobody. One that ends is logged at ERROR and started again after a pause
// that grows; when it keeps ending, or cannot be started again soundly, the
// bridge itself ends with the error, so that whoever started it (the game's
// own watchdog) can start it afresh.

#include <functional>
#include <string>

#include "runtime/asio.hpp"
#include "runtime/error.hpp"
#include "runtime/limits.hpp"

namespace rt {

struct Restarts {
  Clock::duration first_pause = limits::essential_first_pause;
  Clock::duration longest_pause = limits::essential_longest_pause;
  // This many ends within `window` end the bridge.
  std::size_t most = limits::essential_restarts;
  Clock::duration window = limits::essential_restart_window;
};

// Runs `start()`'s task, and again each time it ends, however it ended.
// Gives the error that ends the bridge once it has ended too often.
Task<Error> keep_running(std::string name, std::function<Task<void>()> start, Restarts restarts = {});

// Runs a task that cannot be started again (it owns what it works on): its
// error, or what it threw, ends the bridge.
Task<Error> run_until_failure(std::string name, Task<Error> task);

}  // namespace rt
