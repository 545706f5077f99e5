#include "spokewire/server/handshake_limiter.hpp"

#include <gtest/gtest.h>

#include <functional>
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

  // Connection n arrives at n seconds; `arrived` tells whether its complete request is in.
  void admit(int n, std::function<bool()> arrived = [] { return false; }) {
    tickets.emplace_back(limiter->admit([this, n] { closed.push_back(n); }, std::move(arrived), t0 + n * 1s));
  }
  const rt::Clock::time_point t0{};
  bool closed_by_limiter(int n) const { return tickets.at(n)->closed_by_limiter(); }
};

TEST(HandshakeLimiter, OneTooManyClosesTheOldestWaitingConnection) {
  Waiters w({10s, 3, 1s});
  for (int n = 0; n < 5; ++n) w.admit(n);
  EXPECT_EQ(w.closed, (std::vector<int>{0, 1}));
  EXPECT_EQ(w.limiter->waiting(), 3u);
  EXPECT_TRUE(w.closed_by_limiter(1));
  EXPECT_FALSE(w.closed_by_limiter(2));
}

TEST(HandshakeLimiter, AFinishedHandshakeGivesUpItsPlace) {
  Waiters w({10s, 2, 1s});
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
  Waiters w({10s, 2, 1s});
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

// Games opening at once: a connection whose complete request has arrived,
// read or not, is never closed to make room; one that sent nothing is.
TEST(HandshakeLimiter, AnArrivedRequestIsNeverClosedForRoom) {
  Waiters w({10s, 2, 1s});
  const auto in = [] { return true; };
  w.admit(0, in);
  w.admit(1);
  w.admit(2, in);
  w.admit(3, in);
  EXPECT_EQ(w.closed, (std::vector<int>{1}));
  w.admit(4, in);
  EXPECT_EQ(w.closed, (std::vector<int>{1})) << "every one waiting has its request in";
  EXPECT_FALSE(w.limiter->close_oldest());
}

// A connection just accepted may not have had time to send its request:
// it is not closed for being one too many until the grace is over.
TEST(HandshakeLimiter, ANewConnectionIsGivenTimeForItsRequest) {
  Waiters w({10s, 1, 5s});
  w.admit(0);
  w.admit(1);
  w.admit(2);
  EXPECT_TRUE(w.closed.empty());
  w.admit(6);
  EXPECT_EQ(w.closed, (std::vector<int>{0, 1}));
  // Out of descriptors, the youngest silent one goes too.
  EXPECT_TRUE(w.limiter->close_oldest());
  EXPECT_EQ(w.closed, (std::vector<int>{0, 1, 2}));
}

}  // namespace
}  // namespace spokewire
