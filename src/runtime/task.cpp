// Out of the header, like the waker's coroutines: co_spawn's machinery would
// otherwise be compiled again in every file that starts a task.

#include "runtime/task.hpp"

namespace rt {

std::string describe(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

namespace {
void report_escaped(std::exception_ptr error) {
  if (error) log::error(log::spokewire, "task failed: " + describe(error));
}
}  // namespace

void detach(Executor ex, Task<void> task) {
  asio::co_spawn(std::move(ex), std::move(task), [](std::exception_ptr e) { report_escaped(e); });
}

TaskHandle spawn(Executor ex, Task<void> task) {
  auto finished = std::make_shared<bool>(false);
  asio::co_spawn(std::move(ex), std::move(task), [finished](std::exception_ptr e) {
    *finished = true;
    report_escaped(e);
  });
  return TaskHandle(finished);
}

}  // namespace rt
