#include "spokewire/server/established_games.hpp"

#include <algorithm>
#include <utility>

namespace spokewire {

EstablishedGames::Entry::Entry(Entry&& other) noexcept : games_(std::move(other.games_)), id_(other.id_) {}

EstablishedGames::Entry::~Entry() {
  if (auto games = games_.lock()) games->remove(id_);
}

void EstablishedGames::Entry::heard(rt::Clock::time_point now) {
  auto games = games_.lock();
  if (!games) return;
  const auto found = std::ranges::find(games->games_, id_, &Game::id);
  if (found != games->games_.end()) found->last_message = now;
}

EstablishedGames::Entry EstablishedGames::add(std::function<void()> close, rt::Clock::time_point now) {
  const auto id = next_id_++;
  games_.push_back({id, now, std::move(close)});
  return Entry(weak_from_this(), id);
}

// Taken off the list before it is closed, so that closing can never reach back into the list.
bool EstablishedGames::close_idlest() {
  if (games_.empty()) return false;
  const auto idlest = std::ranges::min_element(games_, {}, &Game::last_message);
  auto closing = std::move(*idlest);
  games_.erase(idlest);
  closing.close();
  return true;
}

void EstablishedGames::remove(std::uint64_t id) {
  std::erase_if(games_, [id](const Game& game) { return game.id == id; });
}

}  // namespace spokewire
