#include "runtime/platform/port_claim.hpp"

#include <boost/asio/error.hpp>

namespace rt::platform {

void claim_port_alone(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec) {
#ifdef _WIN32
  using exclusive_address_use = boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
  acceptor.set_option(exclusive_address_use(true), ec);
#else
  acceptor.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true), ec);
#endif
}

std::string bind_error_text(const boost::system::error_code& ec) {
  // Windows words it "Only one usage of each socket address ... is normally permitted".
  if (ec == boost::asio::error::address_in_use) return "Address already in use";
  return ec.message();
}

}  // namespace rt::platform
