#pragma once
// Starting tasks on the event loop. A detached task is never joined; a
// spawned task gives a handle that tells whether it has ended.

#include <exception>
#include <memory>
#include <string>

#include "runtime/asio.hpp"
#include "runtime/log.hpp"

namespace rt {

class TaskHandle {
 public:
  TaskHandle() = default;
  explicit TaskHandle(std::shared_ptr<const bool> finished) : finished_(std::move(finished)) {}

  // True once the task has ended, for whatever reason.
  bool is_finished() const { return !finished_ || *finished_; }

 private:
  std::shared_ptr<const bool> finished_;
};

// What an exception says, for a log line.
inline std::string describe(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

namespace detail {
inline void report_escaped(std::exception_ptr error) {
  if (error) log::error(log::spokewire, "task failed: " + describe(error));
}
}  // namespace detail

// Errors are values in this program; an exception that still escapes a task
// is logged rather than taking the whole bridge down.
inline void detach(Executor ex, Task<void> task) {
  asio::co_spawn(std::move(ex), std::move(task), [](std::exception_ptr e) { detail::report_escaped(e); });
}

inline TaskHandle spawn(Executor ex, Task<void> task) {
  auto finished = std::make_shared<bool>(false);
  asio::co_spawn(std::move(ex), std::move(task), [finished](std::exception_ptr e) {
    *finished = true;
    detail::report_escaped(e);
  });
  return TaskHandle(finished);
}

}  // namespace rt
