#include "spokewire/server/accept_failure.hpp"

#include <boost/asio/error.hpp>
#include <cerrno>

namespace spokewire {

AcceptFailure classify_accept_error(const boost::system::error_code& error) {
  if (error.category() != boost::system::system_category()) return AcceptFailure::permanent;
  // Asio's names carry each platform's own number (EMFILE, WSAEMFILE).
  namespace error_of = boost::asio::error;
  switch (error.value()) {
    case error_of::no_descriptors:
    case ENFILE: return AcceptFailure::no_descriptors;
    // A listener that is closed, not listening or not a socket stays broken.
    case error_of::bad_descriptor:
    case error_of::invalid_argument:
    case error_of::not_socket:
    case error_of::fault:
    case error_of::operation_aborted: return AcceptFailure::permanent;
    // Memory and buffer shortages, a connection aborted or reset before it was
    // taken, and the network errors Linux passes on from a pending connection.
    default: return AcceptFailure::temporary;
  }
}

bool WarningThrottle::allow(rt::Clock::time_point now) {
  if (warned_ && now - last_ < interval_) return false;
  warned_ = true;
  last_ = now;
  return true;
}

}  // namespace spokewire
