#pragma once
// One connected game: the WebSocket handshake, then forwarding broadcast
// texts and this game's own replies, and carrying out its messages one at a
// time.

#include <memory>

#include <boost/asio/ip/tcp.hpp>

#include "central/central.hpp"
#include "runtime/asio.hpp"
#include "spokewire/game_broadcast.hpp"
#include "spokewire/state.hpp"

namespace spokewire {

rt::Task<void> client(boost::asio::ip::tcp::socket connection, SharedState state, GameBroadcastReceiver broadcast,
                      std::shared_ptr<central::Central> central);

}  // namespace spokewire
