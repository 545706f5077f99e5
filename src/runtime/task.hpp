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
std::string describe(std::exception_ptr error);

// Errors are values in this program; an exception that still escapes a task
// is logged rather than taking the whole bridge down.
void detach(Executor ex, Task<void> task);

TaskHandle spawn(Executor ex, Task<void> task);

}  // namespace rt
