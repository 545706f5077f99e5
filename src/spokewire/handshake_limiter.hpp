#pragma once
// Connections that wait for their opening handshake. A connection that never
// sends its request must not hold a descriptor for ever: each one gets a
// deadline, only so many may wait at once (one more closes the oldest), and
// when descriptors run out the listener closes the oldest to make room.
// Established sessions are not counted.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "runtime/asio.hpp"

namespace spokewire {

struct HandshakeLimits {
  rt::Clock::duration deadline = std::chrono::seconds(10);
  std::size_t max_waiting = 64;
};

class HandshakeLimiter : public std::enable_shared_from_this<HandshakeLimiter> {
 public:
  // One waiting connection's place; dropping it (handshake over) gives the place up.
  class Ticket {
   public:
    Ticket(Ticket&& other) noexcept;
    Ticket& operator=(Ticket&&) = delete;
    ~Ticket();

    // The limiter closed this connection: its time ran out or others needed room.
    bool closed_by_limiter() const { return *closed_; }

   private:
    friend class HandshakeLimiter;
    Ticket(std::weak_ptr<HandshakeLimiter> limiter, std::uint64_t id, std::shared_ptr<bool> closed);

    std::weak_ptr<HandshakeLimiter> limiter_;
    std::uint64_t id_;
    std::shared_ptr<bool> closed_;
  };

  static std::shared_ptr<HandshakeLimiter> create(rt::Executor ex, HandshakeLimits limits = {});

  // Registers a connection from now on; `close` ends it and is called at most
  // once, on the event-loop thread. The oldest waiting one is closed when
  // this one is one too many.
  Ticket admit(std::function<void()> close);

  // Closes the oldest waiting connection; false when none waits.
  bool close_oldest();

  // Closes every connection whose deadline is not after `now`.
  void close_expired(rt::Clock::time_point now);

  std::size_t waiting() const { return waiting_.size(); }

 private:
  struct Waiting {
    std::uint64_t id;
    rt::Clock::time_point deadline;
    std::function<void()> close;
    std::shared_ptr<bool> closed;
  };

  HandshakeLimiter(rt::Executor ex, HandshakeLimits limits);
  void remove(std::uint64_t id);
  void close_front();
  rt::Task<void> sweep(std::shared_ptr<HandshakeLimiter> self);

  rt::asio::steady_timer timer_;
  HandshakeLimits limits_;
  std::vector<Waiting> waiting_;  // oldest first, so deadlines ascend too
  std::uint64_t next_id_ = 0;
  bool sweeping_ = false;
};

}  // namespace spokewire
