#pragma once
// Which browser origins may open the game's WebSocket. The game is a native
// program and sends no Origin header; a web page the rider happens to open
// must never reach the trainer through ws://127.0.0.1 (cross-site WebSocket
// hijacking), so only pages served from this machine itself are let in.

#include <string_view>

namespace spokewire {

// True for "http" or "https" on localhost, 127.0.0.1 or [::1], with or
// without a port. Everything else is refused, "null" included. A request
// without an Origin header does not come from a browser page and needs no
// check.
bool origin_allowed(std::string_view origin);

}  // namespace spokewire
