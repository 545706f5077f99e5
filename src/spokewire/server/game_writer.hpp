#pragma once
// The texts going to one game: the telemetry every game gets, this game's
// replies and, once asked for, the bridge's log and state. They are written one at a
// time by completion handlers rather than by the session's task: every game
// gets a text four times a second, and waking a task per game for each of
// them cost about as much again as the writes themselves. The liveness
// check's pings go out the same way, one write among the others.

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "runtime/callback.hpp"
#include "runtime/event.hpp"
#include "runtime/handler_memory.hpp"
#include "runtime/queue.hpp"
#include "runtime/recent_log.hpp"
#include "spokewire/bridge/game_broadcast.hpp"
#include "spokewire/server/game_socket.hpp"
#include "spokewire/server/state_watch.hpp"

namespace spokewire {

class GameWriter : public std::enable_shared_from_this<GameWriter> {
 public:
  GameWriter(std::shared_ptr<GameSocket> ws, GameBroadcastReceiver broadcast, rt::QueueReceiver<std::string> replies,
             rt::Executor ex);

  // The game asked for the bridge's log: the kept lines go out, then every new one.
  void watch_log();

  // The game asked for the bridge's state: the current one goes out at once,
  // then the newest after every change.
  void watch_state(rt::WatchReceiver<StateText> feed);

  // Set once the game can no longer be written to. Nothing is written after.
  rt::Event& ended() { return ended_; }

  // Since when the write (or ping) in flight has waited for the socket to take it.
  std::optional<rt::Clock::time_point> writing_since() const;

  // Writes nothing more: the game is being closed.
  void stop() { ended_.set(); }

  // Pings the game before its next text, unless a ping is already waiting
  // to go. Sent as one of the writes, in their memory: the pings of every
  // game go out on the same second, and a separate operation for each
  // grew the heap by half a megabyte at 500 games.
  void ping();

 private:
  using Text = std::shared_ptr<const std::string>;

  void write_next();
  Text next_text();
  Text from_broadcast();
  Text from_replies();
  Text from_log();
  Text from_state();
  void write(Text text);
  void send_ping();
  void written(bool failed);
  void fail(std::exception_ptr error);

  std::shared_ptr<GameSocket> ws_;
  GameBroadcastReceiver broadcast_;
  rt::QueueReceiver<std::string> replies_;
  rt::log::LogWatch log_;  // idle until the game sends "watch_log"
  StateWatch state_;      // idle until the game sends "watch_state"
  rt::Callback telemetry_call_;  // at once, from the broadcast's send
  rt::Callback others_call_;     // posted: the replies and the log
  rt::HandlerMemory write_memory_;  // the one write in flight
  rt::Event ended_;
  // Set when the replies, the log or the state notified; cleared once none has
  // anything. Until then only the broadcast is looked at, so a telemetry
  // text touches nothing else of the game.
  bool others_may_be_ready_ = true;
  bool ping_wanted_ = false;
  bool writing_ = false;
  rt::Clock::time_point write_started_{};
};

}  // namespace spokewire
