#pragma once
// The games whose handshake went through, for the listener's one decision
// about them: when the process has no descriptor left for a new game, the
// game that has sent no message for the longest is closed to make room, so
// a crowd of idle connections never locks a real game out.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "runtime/asio.hpp"

namespace spokewire {

class EstablishedGames : public std::enable_shared_from_this<EstablishedGames> {
 public:
  // One game's place; dropping it (the session ended) gives the place up.
  class Entry {
   public:
    Entry(Entry&& other) noexcept;
    Entry& operator=(Entry&&) = delete;
    ~Entry();

    // The game sent a message.
    void heard(rt::Clock::time_point now);

   private:
    friend class EstablishedGames;
    Entry(std::weak_ptr<EstablishedGames> games, std::uint64_t id) : games_(std::move(games)), id_(id) {}

    std::weak_ptr<EstablishedGames> games_;
    std::uint64_t id_;
  };

  static std::shared_ptr<EstablishedGames> create() { return std::shared_ptr<EstablishedGames>(new EstablishedGames); }

  // `close` ends the game's connection and is called at most once, on the event-loop thread.
  Entry add(std::function<void()> close, rt::Clock::time_point now);

  // Closes the game idle for the longest; false when there is none.
  bool close_idlest();

  std::size_t size() const { return games_.size(); }

 private:
  struct Game {
    std::uint64_t id;
    rt::Clock::time_point last_message;
    std::function<void()> close;
  };

  EstablishedGames() = default;
  void remove(std::uint64_t id);

  std::vector<Game> games_;
  std::uint64_t next_id_ = 0;
};

}  // namespace spokewire
