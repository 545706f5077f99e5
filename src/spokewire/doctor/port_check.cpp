#include "spokewire/doctor/port_check.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "runtime/platform/port_claim.hpp"

namespace spokewire::doctor {

std::optional<std::string> bind_failure(std::uint16_t port) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io);
  const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), port);
  boost::system::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) rt::platform::claim_port_alone(acceptor, ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(1, ec);
  if (!ec) return std::nullopt;
  return rt::platform::bind_error_text(ec);
}

Finding port_finding(std::uint16_t port, const std::optional<std::string>& failure,
                     const std::optional<PortHolder>& holder) {
  const auto where = "Port " + std::to_string(port);
  if (!failure) return {"port", Level::ok, where + " is free for the bridge.", ""};
  if (holder && holder->name == "spokewire") {
    return {"port", Level::ok, where + " is held by a bridge already running (process " + std::to_string(holder->pid) + ").",
            ""};
  }
  if (holder) {
    return {"port", Level::problem,
            where + " is held by another program: " + holder->name + " (process " + std::to_string(holder->pid) + ").",
            "close " + holder->name + ", or start the bridge with --port and another port and give the game that port"};
  }
  return {"port", Level::problem, where + " cannot be used: " + *failure + ".",
          "close the program that uses it, or start the bridge with --port and another port and give the game that "
          "port"};
}

Finding listening_finding(std::uint16_t port) {
  return {"port", Level::ok, "The bridge listens on port " + std::to_string(port) + " of 127.0.0.1.", ""};
}

}  // namespace spokewire::doctor
