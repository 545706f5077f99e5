#include "spokewire/server/handshake_limiter.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>


namespace spokewire {
namespace {

using namespace std::chrono_literals;

// Admits connections named by numbers and records which ones were closed.
struct Waiters {
  std::shared_ptr<HandshakeLimiter> limiter;
  std::vector<int> closed;
  std::vector<std::optional<HandshakeLimiter::Ticket>> tickets;

  explicit Waiters(HandshakeLimits limits) : limiter(HandshakeLimiter::create(limits)) {}

  void admit(int n) {
    tickets.emplace_back(limiter->admit([this, n] { closed.push_back(n); }));
  }
  bool closed_by_limiter(int n) const { return tickets.at(n)->closed_by_limiter(); }
};

TEST(HandshakeLimiter, OneTooManyClosesTheOldestWaitingConnection) {
  Waiters w({10s, 3});
  for (int n = 0; n < 5; ++n) w.admit(n);
  EXPECT_EQ(w.closed, (std::vector<int>{0, 1}));
  EXPECT_EQ(w.limiter->waiting(), 3u);
  EXPECT_TRUE(w.closed_by_limiter(1));
  EXPECT_FALSE(w.closed_by_limiter(2));
}

TEST(HandshakeLimiter, AFinishedHandshakeGivesUpItsPlace) {
  Waiters w({10s, 2});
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
TEST(HandshakeLimiter, AConnectionBeingAnsweredMakesNoRoom) {
  Waiters w({10s, 2});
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
  EXPECT_FALSE(w.closed_by_limiter(0));
}

}  // namespace
}  // namespace spokewire
