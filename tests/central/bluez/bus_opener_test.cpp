#include "central/bluez/bus_opener.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

#include "support/async.hpp"

namespace central::bluez {
namespace {

// Out of threads: the caller learns so at once, and nothing is left opening
// that would answer later.
TEST(BusOpener, AThreadThatCannotStartIsAnErrorAndNothingOpens) {
  const auto no_thread = [](std::function<void()>) {
    throw std::system_error(EAGAIN, std::generic_category(), "thread");
  };
  bool done = false;
  const auto error = test::run([&](rt::Executor ex) -> rt::Task<std::string> {
    auto opener = BusOpener::start(ex, {}, [&](rt::Result<OpenedBus>) { done = true; }, no_thread);
    co_await rt::asio::post(ex, rt::asio::use_awaitable);
    co_return opener ? std::string("started") : opener.error().message();
  });
  EXPECT_EQ(error, "cannot start opening the system bus: thread: Resource temporarily unavailable");
  EXPECT_FALSE(done);
}

}  // namespace
}  // namespace central::bluez
