#pragma once
// The texts going to one game: the telemetry every game gets, this game's
// replies and, once asked for, the bridge's log and state. They are written one at a
// time by completion handlers rather than by the session's task: every game
// gets a text four times a second, and waking a task per game for each of
// them cost about as much again as the writes themselves.

#include <memory>
#include <string>

#include "runtime/handler_memory.hpp"
#include "runtime/queue.hpp"
#include "runtime/recent_log.hpp"
#include "runtime/waker.hpp"
#include "spokewire/bridge/game_broadcast.hpp"
#include "spokewire/server/game_socket.hpp"
#include "spokewire/server/state_watch.hpp"

namespace spokewire {

class GameWriter : public std::enable_shared_from_this<GameWriter> {
 public:
  GameWriter(std::shared_ptr<GameSocket> ws, GameBroadcastReceiver broadcast, rt::QueueReceiver<std::string> replies,
             rt::log::LogWatch& log, StateWatch& state, rt::Executor ex);

  // Looks at every source again (a watch may have started), later on the loop.
  void poke() { waker_.notify(); }

  // The session stops: nothing more is written, nothing more is told, and
  // `log` and `state` are not touched again.
  void stop() {
    stopped_ = true;
    session_ = nullptr;
  }

  // For the session's loop: ready once the game can no longer be written to.
  bool ready() const { return ended_; }
  void set_waker(rt::Waker& waker) { session_ = &waker; }

 private:
  using Text = std::shared_ptr<const std::string>;

  void write_next();
  Text next_text();
  Text from_broadcast();
  Text from_replies();
  Text from_log();
  Text from_state();
  void write(Text text);
  void written(bool failed);
  void end();

  std::shared_ptr<GameSocket> ws_;
  GameBroadcastReceiver broadcast_;
  rt::QueueReceiver<std::string> replies_;
  rt::log::LogWatch& log_;
  StateWatch& state_;
  rt::Waker telemetry_waker_;
  rt::Waker waker_;  // the replies, the log and the state
  rt::HandlerMemory write_memory_;  // the one write in flight
  rt::Waker* session_ = nullptr;
  // Set when the replies, the log or the state notified; cleared once neither has
  // anything. Until then only the broadcast is looked at, so a telemetry
  // text touches nothing else of the game.
  bool others_may_be_ready_ = true;
  bool writing_ = false;
  bool ended_ = false;
  bool stopped_ = false;
};

}  // namespace spokewire
