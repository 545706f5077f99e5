#include "runtime/essential_task.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <exception>
#include <optional>

#include "runtime/duration_text.hpp"
#include "runtime/log.hpp"
#include "runtime/task.hpp"

namespace rt {
namespace {

// What ended one run: an exception, or a plain return (which an essential task never does).
Task<std::string> run_once(const std::function<Task<void>()>& start) {
  std::exception_ptr thrown;
  try {
    co_await start();
  } catch (...) {
    thrown = std::current_exception();
  }
  co_return thrown ? describe(thrown) : std::string("it returned");
}

Task<void> pause_for(Clock::duration pause) {
  asio::steady_timer timer(co_await asio::this_coro::executor, pause);
  co_await timer.async_wait(use_nothrow);
}

}  // namespace

Task<Error> keep_running(std::string name, std::function<Task<void>()> start, Restarts restarts) {
  std::deque<Clock::time_point> ends;  // within the window, oldest first
  auto pause = restarts.first_pause;
  for (;;) {
    const auto why = co_await run_once(start);
    const auto now = Clock::now();
    ends.push_back(now);
    while (now - ends.front() > restarts.window) ends.pop_front();
    if (ends.size() >= restarts.most) {
      log::error(log::spokewire, name + " ended: " + why + "; it keeps ending, so the bridge ends",
                 {{"times", std::to_string(ends.size())}});
      co_return Error(name + " keeps ending", Error(why));
    }
    log::error(log::spokewire, name + " ended: " + why + "; starting it again",
               {{"after", duration_text(std::chrono::duration_cast<std::chrono::milliseconds>(pause))}});
    co_await pause_for(pause);
    pause = std::min(pause * 2, restarts.longest_pause);
  }
}

Task<Error> run_until_failure(std::string name, Task<Error> task) {
  std::optional<Error> error;
  try {
    error = co_await std::move(task);
  } catch (...) {
    error = Error(describe(std::current_exception()));
  }
  log::error(log::spokewire, name + " ended: " + error->chain() + "; the bridge ends");
  co_return Error(name + " ended", *error);
}

}  // namespace rt
