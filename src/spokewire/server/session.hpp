#pragma once
// One connected game: the WebSocket handshake, then forwarding broadcast
// texts and this game's own replies, and carrying out its messages one at a
// time.

#include <memory>

#include <boost/asio/ip/tcp.hpp>

#include "runtime/asio.hpp"
#include "spokewire/server/established_games.hpp"
#include "spokewire/server/repeat_log.hpp"
#include "spokewire/server/handshake_limiter.hpp"
#include "spokewire/server/origin_check.hpp"
#include "spokewire/server/private_documents.hpp"
#include "spokewire/bridge/game_broadcast.hpp"
#include "spokewire/bridge/shared_scan.hpp"
#include "spokewire/bridge/state.hpp"

namespace spokewire {

// What every opening handshake is held to, shared by all sessions, and the
// games that got through it.
struct HandshakeRules {
  OriginRule origins;
  std::shared_ptr<HandshakeLimiter> waiting;
  rt::Clock::duration deadline = HandshakeLimits{}.deadline;  // for the whole handshake
  std::shared_ptr<RepeatLog> failures = std::make_shared<RepeatLog>("websocket handshake failed: ");
  std::shared_ptr<RepeatLog> log = std::make_shared<RepeatLog>();  // every game's lines, each at most once a second
  std::shared_ptr<EstablishedGames> games = EstablishedGames::create();
  DocumentMakers documents{};  // GET /report and GET /doctor
};

rt::Task<void> client(boost::asio::ip::tcp::socket connection, SharedState state, GameBroadcastReceiver broadcast,
                      std::shared_ptr<SharedScan> scans, std::shared_ptr<const HandshakeRules> rules);

}  // namespace spokewire
