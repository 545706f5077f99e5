#pragma once
// Connections in their opening handshake. A connection that never sends its
// request must not hold a descriptor for ever: besides the deadline for the
// whole handshake (kept by the connection's own stream), only so many may
// wait for their request at once (one more closes the oldest), and when
// descriptors run out the listener closes the oldest that still waits to
// make room. One whose complete request has arrived, read or not yet, is
// never closed to make room: a burst of games opening at once is served,
// and a game is never cut off just after its handshake went through.
// Established sessions are not counted.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "runtime/asio.hpp"
#include "runtime/limits.hpp"

namespace spokewire {

struct HandshakeLimits {
  rt::Clock::duration deadline = rt::limits::handshake_deadline;  // for the whole handshake
  std::size_t max_waiting = rt::limits::handshakes_waiting;
  // A connection this young is not closed for being one too many: its request may still be on its way.
  rt::Clock::duration grace = rt::limits::handshake_grace;
};

class HandshakeLimiter : public std::enable_shared_from_this<HandshakeLimiter> {
 public:
  // One waiting connection's place; dropping it (handshake over) gives the place up.
  class Ticket {
   public:
    Ticket(Ticket&& other) noexcept;
    Ticket& operator=(Ticket&&) = delete;
    ~Ticket();

    // The request has been read; only the answer is left to send.
    void request_received();

    // The limiter closed this connection: others needed room.
    bool closed_by_limiter() const { return *closed_; }

   private:
    friend class HandshakeLimiter;
    Ticket(std::weak_ptr<HandshakeLimiter> limiter, std::uint64_t id, std::shared_ptr<bool> closed);

    std::weak_ptr<HandshakeLimiter> limiter_;
    std::uint64_t id_;
    std::shared_ptr<bool> closed_;
  };

  static std::shared_ptr<HandshakeLimiter> create(HandshakeLimits limits = {});

  // Registers a connection from now on; `close` ends it and is called at most
  // once, on the event-loop thread; `request_arrived` tells whether its
  // complete request waits to be read. The oldest waiting one is closed when
  // this one is one too many.
  Ticket admit(std::function<void()> close, std::function<bool()> request_arrived = [] { return false; },
               rt::Clock::time_point now = rt::Clock::now());

  // Closes the oldest connection that still waits for its request and whose
  // request has not arrived either (of those admitted by `admitted_by`, when
  // given); false when none does.
  bool close_oldest(std::optional<rt::Clock::time_point> admitted_by = std::nullopt);

  // Connections that still wait for their request.
  std::size_t waiting() const;

 private:
  struct Waiting {
    std::uint64_t id;
    rt::Clock::time_point admitted;
    std::function<void()> close;
    std::function<bool()> request_arrived;
    std::shared_ptr<bool> closed;
    bool answering = false;  // the request is in
  };

  explicit HandshakeLimiter(HandshakeLimits limits);
  void remove(std::uint64_t id);
  void answering(std::uint64_t id);
  void close(std::vector<Waiting>::iterator connection);

  HandshakeLimits limits_;
  std::vector<Waiting> waiting_;  // oldest first; answering ones included
  std::uint64_t next_id_ = 0;
};

}  // namespace spokewire
