#include "spokewire/bridge/parent_watch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "runtime/task.hpp"
#include "support/idle_child.hpp"

namespace spokewire {
namespace {

using namespace std::chrono_literals;

// Status of a process the watch failed to end in time.
constexpr int watch_never_ended = 3;

// Runs the watch on `pid` in this (death test's) process; the watch ends it.
[[noreturn]] void watch_until_exit(std::uint32_t pid, std::chrono::milliseconds limit) {
  rt::asio::io_context io;
  rt::detach(io.get_executor(), watch_parent(pid));
  io.run_for(limit);
  std::_Exit(watch_never_ended);
}

// Watches a child process that is killed and reaped after `kill_after`.
[[noreturn]] void watch_a_process_that_goes_away(std::chrono::milliseconds kill_after) {
  test::IdleChild parent;
  rt::asio::io_context io;
  rt::detach(io.get_executor(), watch_parent(parent.pid()));
  rt::asio::steady_timer kill_timer(io, kill_after);
  kill_timer.async_wait([&parent](boost::system::error_code) { parent.kill(); });
  io.run_for(kill_after + 5s);
  std::_Exit(watch_never_ended);
}

class ParentWatchDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ParentWatchDeathTest, ProcessThatDoesNotExistEndsTheBridgeWithStatusZero) {
  EXPECT_EXIT(watch_until_exit(0, 5s), ::testing::ExitedWithCode(0), "");
}

TEST_F(ParentWatchDeathTest, LiveParentKeepsTheBridgeRunningUntilItIsGone) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EXIT(watch_a_process_that_goes_away(1500ms), ::testing::ExitedWithCode(0), "");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1500ms);
}

}  // namespace
}  // namespace spokewire
