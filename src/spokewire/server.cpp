#include "spokewire/server.hpp"

#include <string>

#include "runtime/log.hpp"
#include "runtime/task.hpp"
#include "spokewire/session.hpp"

namespace spokewire {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

std::string endpoint_text(const tcp::endpoint& ep) {
  return ep.address().to_string() + ":" + std::to_string(ep.port());
}

}  // namespace

rt::Result<tcp::acceptor> bind_listener(rt::Executor ex, std::uint16_t port) {
  tcp::acceptor acceptor(ex);
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  boost::system::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  // SO_REUSEADDR only lets a restarted bridge reclaim a port left in
  // TIME_WAIT; two live listeners on one port still fail on Linux.
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return rt::Error(ec.message());
  // The port as given; the bound address as a field, so `--port 0` can be found.
  const auto bound = acceptor.local_endpoint(ec);
  rt::log::info(rt::log::spokewire, "listening on ws://127.0.0.1:" + std::to_string(port),
                {{"addr", endpoint_text(bound)}});
  // The bound port, so that `--port 0` gives an address a browser can open.
  rt::log::info(rt::log::spokewire, "status page on http://127.0.0.1:" + std::to_string(bound.port()) + "/");
  return acceptor;
}

rt::Task<rt::Error> accept_loop(tcp::acceptor acceptor, SharedState state, GameBroadcast out,
                                std::shared_ptr<central::Central> central) {
  for (;;) {
    auto [ec, connection] = co_await acceptor.async_accept(rt::use_nothrow);
    if (ec) co_return rt::Error(ec.message());
    boost::system::error_code peer_ec;
    const auto peer = connection.remote_endpoint(peer_ec);
    rt::log::info(rt::log::spokewire, "client connected", {{"peer", peer_ec ? "unknown" : endpoint_text(peer)}});
    rt::detach(acceptor.get_executor(), client(std::move(connection), state, out.subscribe(), central));
  }
}

}  // namespace spokewire
