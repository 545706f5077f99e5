#pragma once
// The listener: 127.0.0.1 only, one session per accepted connection.

#include <cstdint>
#include <memory>

#include <boost/asio/ip/tcp.hpp>

#include "central/central.hpp"
#include "runtime/result.hpp"
#include "spokewire/game_broadcast.hpp"
#include "spokewire/state.hpp"

namespace spokewire {

// Binds 127.0.0.1 at `port` and logs the listening line.
rt::Result<boost::asio::ip::tcp::acceptor> bind_listener(rt::Executor ex, std::uint16_t port);

// Accepts forever; returns only with the error that ended accepting.
rt::Task<rt::Error> accept_loop(boost::asio::ip::tcp::acceptor acceptor, SharedState state, GameBroadcast out,
                                std::shared_ptr<central::Central> central);

}  // namespace spokewire
