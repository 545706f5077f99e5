#include "spokewire/server/handshake_limiter.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/async.hpp"

namespace spokewire {
namespace {

using namespace std::chrono_literals;

// Admits connections named by numbers and records which ones were closed.
struct Waiters {
  std::shared_ptr<HandshakeLimiter> limiter;
  std::vector<int> closed;
  std::vector<std::optional<HandshakeLimiter::Ticket>> tickets;

  Waiters(rt::Executor ex, HandshakeLimits limits) : limiter(HandshakeLimiter::create(std::move(ex), limits)) {}

  void admit(int n) {
    tickets.emplace_back(limiter->admit([this, n] { closed.push_back(n); }));
  }
  bool closed_by_limiter(int n) const { return tickets.at(n)->closed_by_limiter(); }
};

TEST(HandshakeLimiter, OneTooManyClosesTheOldestWaitingConnection) {
  rt::asio::io_context io;
  Waiters w(io.get_executor(), {10s, 3});
  for (int n = 0; n < 5; ++n) w.admit(n);
  EXPECT_EQ(w.closed, (std::vector<int>{0, 1}));
  EXPECT_EQ(w.limiter->waiting(), 3u);
  EXPECT_TRUE(w.closed_by_limiter(1));
  EXPECT_FALSE(w.closed_by_limiter(2));
}

TEST(HandshakeLimiter, AFinishedHandshakeGivesUpItsPlace) {
  rt::asio::io_context io;
  Waiters w(io.get_executor(), {10s, 2});
  w.admit(0);
  w.admit(1);
  w.tickets[0].reset();  // its handshake is over
  w.admit(2);
  EXPECT_TRUE(w.closed.empty());
  // Running out of descriptors takes the oldest that still waits, then nothing.
  EXPECT_TRUE(w.limiter->close_oldest());
  EXPECT_TRUE(w.limiter->close_oldest());
  EXPECT_FALSE(w.limiter->close_oldest());
  EXPECT_EQ(w.closed, (std::vector<int>{1, 2}));
  w.tickets.clear();  // tickets of closed connections leave nothing behind
  EXPECT_EQ(w.limiter->waiting(), 0u);
}

// A connection whose request is in is only being answered: closing it to
// make room would cut off a game just as its handshake goes through.
TEST(HandshakeLimiter, AConnectionBeingAnsweredMakesNoRoomButStillHasItsDeadline) {
  rt::asio::io_context io;
  Waiters w(io.get_executor(), {10s, 2});
  w.admit(0);
  w.tickets[0]->request_received();
  w.admit(1);
  w.admit(2);
  EXPECT_EQ(w.limiter->waiting(), 2u);
  w.admit(3);
  EXPECT_EQ(w.closed, (std::vector<int>{1}));
  EXPECT_TRUE(w.limiter->close_oldest());
  EXPECT_TRUE(w.limiter->close_oldest());
  EXPECT_FALSE(w.limiter->close_oldest());
  EXPECT_EQ(w.closed, (std::vector<int>{1, 2, 3}));
  w.limiter->close_expired(rt::Clock::now() + 10s);
  EXPECT_EQ(w.closed, (std::vector<int>{1, 2, 3, 0}));
  EXPECT_TRUE(w.closed_by_limiter(0));
}

TEST(HandshakeLimiter, EachConnectionIsClosedAtItsOwnDeadline) {
  rt::asio::io_context io;
  Waiters w(io.get_executor(), {10s, 64});
  const auto before = rt::Clock::now();
  w.admit(0);
  w.admit(1);
  const auto after = rt::Clock::now();
  while (rt::Clock::now() < after + 2ms) {
  }
  w.admit(2);
  w.limiter->close_expired(before + 10s - 1ms);
  EXPECT_TRUE(w.closed.empty());
  w.limiter->close_expired(after + 10s);
  EXPECT_EQ(w.closed, (std::vector<int>{0, 1}));
  w.limiter->close_expired(rt::Clock::now() + 10s);
  EXPECT_EQ(w.closed, (std::vector<int>{0, 1, 2}));
}

TEST(HandshakeLimiter, TheTimerClosesWhatWaitsTooLong) {
  std::vector<int> closed;
  test::run([&closed](rt::Executor ex) -> rt::Task<void> {
    auto limiter = HandshakeLimiter::create(ex, {30ms, 64});
    auto first = limiter->admit([&closed] { closed.push_back(0); });
    co_await test::sleep_for(10ms);
    auto second = limiter->admit([&closed] { closed.push_back(1); });
    {
      auto finished_in_time = limiter->admit([&closed] { closed.push_back(2); });
    }
    for (auto deadline = rt::Clock::now() + 5s; closed.size() < 2 && rt::Clock::now() < deadline;) {
      co_await test::sleep_for(5ms);
    }
    EXPECT_TRUE(first.closed_by_limiter());
    EXPECT_TRUE(second.closed_by_limiter());
    EXPECT_EQ(limiter->waiting(), 0u);
  });
  EXPECT_EQ(closed, (std::vector<int>{0, 1}));
}

}  // namespace
}  // namespace spokewire
