#include "spokewire/server/handshake_limiter.hpp"

#include <algorithm>
#include <utility>

#include "runtime/task.hpp"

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

std::shared_ptr<HandshakeLimiter> HandshakeLimiter::create(rt::Executor ex, HandshakeLimits limits) {
  return std::shared_ptr<HandshakeLimiter>(new HandshakeLimiter(std::move(ex), limits));
}

HandshakeLimiter::HandshakeLimiter(rt::Executor ex, HandshakeLimits limits) : timer_(std::move(ex)), limits_(limits) {}

HandshakeLimiter::Ticket HandshakeLimiter::admit(std::function<void()> close) {
  auto closed = std::make_shared<bool>(false);
  const auto id = next_id_++;
  waiting_.push_back({id, rt::Clock::now() + limits_.deadline, std::move(close), closed});
  while (waiting() > limits_.max_waiting) close_oldest();
  if (!sweeping_) {
    sweeping_ = true;
    rt::detach(timer_.get_executor(), sweep(shared_from_this()));
  }
  return Ticket(weak_from_this(), id, std::move(closed));
}

bool HandshakeLimiter::close_oldest() {
  const auto oldest = std::ranges::find_if(waiting_, [](const Waiting& w) { return !w.answering; });
  if (oldest == waiting_.end()) return false;
  close(oldest);
  return true;
}

void HandshakeLimiter::close_expired(rt::Clock::time_point now) {
  while (!waiting_.empty() && waiting_.front().deadline <= now) close(waiting_.begin());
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

// Runs while connections wait, waking at the oldest one's deadline, and
// keeps the limiter alive meanwhile. The oldest may finish its handshake
// before then; waking early costs one pass.
rt::Task<void> HandshakeLimiter::sweep(std::shared_ptr<HandshakeLimiter> self) {
  while (!self->waiting_.empty()) {
    self->timer_.expires_at(self->waiting_.front().deadline);
    co_await self->timer_.async_wait(rt::use_nothrow);
    self->close_expired(rt::Clock::now());
  }
  self->sweeping_ = false;
}

}  // namespace spokewire
