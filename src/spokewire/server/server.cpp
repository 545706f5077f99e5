#include "spokewire/server/server.hpp"

#include <chrono>
#include <optional>
#include <string>

#include "runtime/log.hpp"
#include "runtime/platform/port_claim.hpp"
#include "runtime/task.hpp"
#include "spokewire/server/accept_failure.hpp"
#include "spokewire/server/session.hpp"
#include "spokewire/server/spare_descriptor.hpp"

namespace spokewire {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

using namespace std::chrono_literals;

constexpr auto retry_pause = 100ms;
constexpr auto warning_interval = 1s;

std::string endpoint_text(const tcp::endpoint& ep) {
  return ep.address().to_string() + ":" + std::to_string(ep.port());
}

// Out of descriptors: the spare one lets the next queued connection in, if
// there is one. Without it that connection would stay queued and wake the
// listener again and again while nothing can be freed.
std::optional<tcp::socket> take_next_connection(tcp::acceptor& acceptor, SpareDescriptor& spare) {
  spare.release();
  boost::system::error_code ec;
  tcp::socket next(acceptor.get_executor());
  acceptor.non_blocking(true, ec);
  acceptor.accept(next, ec);
  boost::system::error_code ignored;
  acceptor.non_blocking(false, ignored);
  if (ec) return std::nullopt;
  return next;
}

rt::Task<void> pause(rt::Executor ex) {
  asio::steady_timer timer(ex, retry_pause);
  co_await timer.async_wait(rt::use_nothrow);
}

}  // namespace

rt::Result<tcp::acceptor> bind_listener(rt::Executor ex, std::uint16_t port) {
  tcp::acceptor acceptor(ex);
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  boost::system::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) rt::platform::claim_port_alone(acceptor, ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return rt::Error(rt::platform::bind_error_text(ec));
  // The port as given; the bound address as a field, so `--port 0` can be found.
  const auto bound = acceptor.local_endpoint(ec);
  rt::log::info(rt::log::spokewire, "listening on ws://127.0.0.1:" + std::to_string(port),
                {{"addr", endpoint_text(bound)}});
  // The bound port, so that `--port 0` gives an address a browser can open.
  rt::log::info(rt::log::spokewire, "status page on http://127.0.0.1:" + std::to_string(bound.port()) + "/");
  return acceptor;
}

rt::Task<rt::Error> accept_loop(tcp::acceptor acceptor, SharedState state, GameBroadcast out,
                                std::shared_ptr<central::Central> central, ServerSettings settings) {
  auto ex = acceptor.get_executor();
  HandshakeRules handshake{OriginRule(std::move(settings.allowed_origins)), HandshakeLimiter::create(settings.handshake),
                           settings.handshake.deadline};
  handshake.documents = std::move(settings.documents);
  auto rules = std::make_shared<const HandshakeRules>(std::move(handshake));
  // One scan at a time, shared by every game that asks while it runs.
  const auto scans = std::make_shared<SharedScan>(std::move(central));
  SpareDescriptor spare;
  WarningThrottle throttle(warning_interval);
  for (;;) {
    auto [ec, connection] = co_await acceptor.async_accept(rt::use_nothrow);
    if (!ec) {
      rt::detach(ex, client(std::move(connection), state, out.subscribe(), scans, rules));
      continue;
    }
    const auto failure = classify_accept_error(ec);
    if (failure == AcceptFailure::permanent) co_return rt::Error(ec.message());
    if (throttle.allow(rt::Clock::now())) rt::log::warn(rt::log::spokewire, "accept failed: " + ec.message());
    if (failure == AcceptFailure::no_descriptors) {
      if (auto next = take_next_connection(acceptor, spare)) {
        // A game arriving behind a crowd of silent or idle connections still
        // gets in: the oldest silent one, or else the idlest game, makes room.
        if (rules->waiting->close_oldest() || rules->games->close_idlest()) {
          spare.restore();
          rt::detach(ex, client(std::move(*next), state, out.subscribe(), scans, rules));
          continue;
        }
        boost::system::error_code ignored;
        next->close(ignored);
      }
      spare.restore();
    }
    co_await pause(ex);
  }
}

rt::Task<rt::Error> accept_loop(tcp::acceptor acceptor, SharedState state, GameBroadcast out,
                                std::shared_ptr<central::Central> central) {
  ServerSettings settings;
  co_return co_await accept_loop(std::move(acceptor), std::move(state), std::move(out), std::move(central),
                                 std::move(settings));
}

}  // namespace spokewire
