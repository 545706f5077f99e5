#include "spokewire/bridge/shared_scan.hpp"

#include <utility>

#include "runtime/task.hpp"
#include "spokewire/protocol/outbound.hpp"
#include "trainer/ble/discovery.hpp"

namespace spokewire {

void ScanReplies::answer(const Answer& text) {
  owed_.emplace_back(text, std::exchange(asked_, 0));
  if (delivering_) return;
  delivering_ = true;
  rt::detach(ex_, deliver(shared_from_this()));
}

// Static, the task holding its object: it may outlive the game's session.
rt::Task<void> ScanReplies::deliver(std::shared_ptr<ScanReplies> self) {
  auto& owed = self->owed_;
  while (!owed.empty()) {
    // Closed: the game has left, and what it was owed goes with it.
    if (co_await self->reply_to_.send(std::string(*owed.front().first)) != rt::SendStatus::sent) owed.clear();
    if (!owed.empty() && --owed.front().second == 0) owed.pop_front();
  }
  self->delivering_ = false;
}

void SharedScan::ask(const std::shared_ptr<ScanReplies>& game, ScansRunning::Token running) {
  if (game->asked_++ == 0) askers_.push_back(game);
  if (running_) return;
  running_ = true;
  running_token_ = std::move(running);
  rt::detach(game->ex_, run(shared_from_this()));
}

rt::Task<void> SharedScan::run(std::shared_ptr<SharedScan> self) {
  auto found = co_await trainer::ble::scan(*self->central_, self->duration_);
  const auto text = std::make_shared<const std::string>(
      found ? scan_result_text(found.value()) : error_text("scan failed: " + found.error().chain()));
  self->running_ = false;
  self->running_token_.reset();
  for (const auto& asker : std::exchange(self->askers_, {})) {
    if (auto game = asker.lock()) game->answer(text);
  }
}

}  // namespace spokewire
