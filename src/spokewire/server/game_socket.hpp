#pragma once
// The connection to one game: a WebSocket over the stream that keeps the
// bridge's name out of the opening response.

#include <boost/beast/websocket/stream.hpp>

#include "spokewire/server/no_server_header_stream.hpp"

namespace spokewire {

using GameSocket = boost::beast::websocket::stream<NoServerHeaderStream>;

}  // namespace spokewire
