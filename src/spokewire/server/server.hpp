#pragma once
// The listener: 127.0.0.1 only, one session per accepted connection.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "central/central.hpp"
#include "runtime/result.hpp"
#include "spokewire/server/handshake_limiter.hpp"
#include "spokewire/server/private_documents.hpp"
#include "spokewire/bridge/game_broadcast.hpp"
#include "spokewire/bridge/state.hpp"

namespace spokewire {

struct ServerSettings {
  std::vector<std::string> allowed_origins;  // let in besides the built-in origin rule
  HandshakeLimits handshake;
  DocumentMakers documents{};  // GET /report and GET /doctor
};

// Binds 127.0.0.1 at `port` and logs the listening line.
rt::Result<boost::asio::ip::tcp::acceptor> bind_listener(rt::Executor ex, std::uint16_t port);

// Accepts until the listener itself breaks, and returns that error. Failures
// that concern one connection or a passing shortage are logged and outlived.
rt::Task<rt::Error> accept_loop(boost::asio::ip::tcp::acceptor acceptor, SharedState state, GameBroadcast out,
                                std::shared_ptr<central::Central> central, ServerSettings settings);

// The same with the default settings.
rt::Task<rt::Error> accept_loop(boost::asio::ip::tcp::acceptor acceptor, SharedState state, GameBroadcast out,
                                std::shared_ptr<central::Central> central);

}  // namespace spokewire
