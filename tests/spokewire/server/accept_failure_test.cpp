#include "spokewire/server/accept_failure.hpp"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <cerrno>

namespace spokewire {
namespace {

using namespace std::chrono_literals;

TEST(AcceptFailure, OnlyABrokenListenerIsPermanent) {
  struct Case {
    int error;
    AcceptFailure failure;
  };
  // Asio's names, so that each platform's own numbers are tried (EMFILE, WSAEMFILE).
  namespace error_of = rt::asio::error;
  const Case cases[] = {
      {error_of::no_descriptors, AcceptFailure::no_descriptors},
      {ENFILE, AcceptFailure::no_descriptors},
      {error_of::no_buffer_space, AcceptFailure::temporary},
      {error_of::no_memory, AcceptFailure::temporary},
      {error_of::connection_aborted, AcceptFailure::temporary},
      {error_of::connection_reset, AcceptFailure::temporary},
      {error_of::network_down, AcceptFailure::temporary},
      {error_of::host_unreachable, AcceptFailure::temporary},
      {error_of::interrupted, AcceptFailure::temporary},
#ifndef _WIN32  // what Linux passes on from a pending connection
      {EPROTO, AcceptFailure::temporary},
      {EPERM, AcceptFailure::temporary},
#endif
      {error_of::bad_descriptor, AcceptFailure::permanent},
      {error_of::invalid_argument, AcceptFailure::permanent},
      {error_of::not_socket, AcceptFailure::permanent},
      {error_of::operation_aborted, AcceptFailure::permanent},
  };
  for (const auto& c : cases) {
    const boost::system::error_code error(c.error, boost::system::system_category());
    EXPECT_EQ(classify_accept_error(error), c.failure) << error.message();
  }
}

TEST(WarningThrottle, AtMostOncePerInterval) {
  WarningThrottle throttle(1s);
  const auto start = rt::Clock::now();
  EXPECT_TRUE(throttle.allow(start));
  EXPECT_FALSE(throttle.allow(start + 10ms));
  EXPECT_FALSE(throttle.allow(start + 999ms));
  EXPECT_TRUE(throttle.allow(start + 1s));
  EXPECT_FALSE(throttle.allow(start + 1500ms));
  EXPECT_TRUE(throttle.allow(start + 5s));
}

}  // namespace
}  // namespace spokewire
