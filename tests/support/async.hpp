#pragma once
// Runs coroutines to completion on a fresh event loop, for tests.

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

#include "runtime/asio.hpp"

namespace test {

// Runs `make(executor)`'s task and any tasks it starts until the loop is idle
// or `limit` passes; rethrows what the task threw.
template <class Make>
auto run(Make make, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  rt::asio::io_context io;
  using Task = decltype(make(io.get_executor()));
  using T = typename Task::value_type;
  std::exception_ptr error;
  bool done = false;
  if constexpr (std::is_void_v<T>) {
    rt::asio::co_spawn(io, make(io.get_executor()), [&](std::exception_ptr e) {
      error = e;
      done = true;
      io.stop();
    });
    io.run_for(limit);
    if (error) std::rethrow_exception(error);
    if (!done) throw std::runtime_error("task did not finish in time");
  } else {
    std::optional<T> result;
    rt::asio::co_spawn(io, make(io.get_executor()), [&](std::exception_ptr e, T value) {
      error = e;
      if (!e) result = std::move(value);
      done = true;
      io.stop();
    });
    io.run_for(limit);
    if (error) std::rethrow_exception(error);
    if (!done) throw std::runtime_error("task did not finish in time");
    return std::move(*result);
  }
}

// Lets every handler already posted to the loop run first.
rt::Task<void> loop_turn();

rt::Task<void> sleep_for(std::chrono::steady_clock::duration d);

}  // namespace test
