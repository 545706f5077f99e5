#include "spokewire/server/handshake_limiter.hpp"

#include <algorithm>
#include <utility>


namespace spokewire {

HandshakeLimiter::Ticket::Ticket(std::weak_ptr<HandshakeLimiter> limiter, std::uint64_t id,
                                 std::shared_ptr<bool> closed)
    : limiter_(std::move(limiter)), id_(id), closed_(std::move(closed)) {}

HandshakeLimiter::Ticket::Ticket(Ticket&& other) noexcept
    : limiter_(std::move(other.limiter_)), id_(other.id_), closed_(other.closed_) {}

HandshakeLimiter::Ticket::~Ticket() {
  if (auto limiter = limiter_.lock()) limiter->remove(id_);
}

void HandshakeLimiter::Ticket::request_received() {
  if (auto limiter = limiter_.lock()) limiter->answering(id_);
}

std::shared_ptr<HandshakeLimiter> HandshakeLimiter::create(HandshakeLimits limits) {
  return std::shared_ptr<HandshakeLimiter>(new HandshakeLimiter(limits));
}

HandshakeLimiter::HandshakeLimiter(HandshakeLimits limits) : limits_(limits) {}

HandshakeLimiter::Ticket HandshakeLimiter::admit(std::function<void()> close, std::function<bool()> request_arrived,
                                                 rt::Clock::time_point now) {
  auto closed = std::make_shared<bool>(false);
  const auto id = next_id_++;
  waiting_.push_back({id, now, std::move(close), std::move(request_arrived), closed});
  while (waiting() > limits_.max_waiting && close_oldest(now - limits_.grace)) {
  }
  return Ticket(weak_from_this(), id, std::move(closed));
}

bool HandshakeLimiter::close_oldest(std::optional<rt::Clock::time_point> admitted_by) {
  const auto oldest = std::ranges::find_if(waiting_, [&](const Waiting& w) {
    return !w.answering && (!admitted_by || w.admitted <= *admitted_by) && !w.request_arrived();
  });
  if (oldest == waiting_.end()) return false;
  close(oldest);
  return true;
}

std::size_t HandshakeLimiter::waiting() const {
  return static_cast<std::size_t>(std::ranges::count_if(waiting_, [](const Waiting& w) { return !w.answering; }));
}

void HandshakeLimiter::remove(std::uint64_t id) {
  std::erase_if(waiting_, [id](const Waiting& w) { return w.id == id; });
}

void HandshakeLimiter::answering(std::uint64_t id) {
  const auto found = std::ranges::find_if(waiting_, [id](const Waiting& w) { return w.id == id; });
  if (found != waiting_.end()) found->answering = true;
}

// Taken off the list before it is closed, so that closing can never reach
// back into the list.
void HandshakeLimiter::close(std::vector<Waiting>::iterator connection) {
  auto closing = std::move(*connection);
  waiting_.erase(connection);
  *closing.closed = true;
  closing.close();
}

}  // namespace spokewire
