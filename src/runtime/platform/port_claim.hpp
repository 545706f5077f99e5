#pragma once
// Claiming a listening port so that no other listener can share it.

#include <boost/asio/ip/tcp.hpp>
#include <string>

namespace rt::platform {

// Sets the options of an open, not yet bound acceptor. On Linux SO_REUSEADDR
// only lets a restarted bridge reclaim a port left in TIME_WAIT, and two live
// listeners still fail; on Windows it would let a second listener take the
// port over, so there the port is claimed exclusively instead.
void claim_port_alone(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec);

// The system's words for why a port could not be bound, the same on every
// platform for a port in use, so the game and the rider read one text.
std::string bind_error_text(const boost::system::error_code& ec);

}  // namespace rt::platform
