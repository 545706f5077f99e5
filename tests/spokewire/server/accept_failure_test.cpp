#include "spokewire/server/accept_failure.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace spokewire {
namespace {

using namespace std::chrono_literals;

TEST(AcceptFailure, OnlyABrokenListenerIsPermanent) {
  struct Case {
    int error;
    AcceptFailure failure;
  };
  const Case cases[] = {
      {EMFILE, AcceptFailure::no_descriptors}, {ENFILE, AcceptFailure::no_descriptors},
      {ENOBUFS, AcceptFailure::temporary},     {ENOMEM, AcceptFailure::temporary},
      {ECONNABORTED, AcceptFailure::temporary}, {EPROTO, AcceptFailure::temporary},
      {EPERM, AcceptFailure::temporary},       {ENETDOWN, AcceptFailure::temporary},
      {EHOSTUNREACH, AcceptFailure::temporary}, {EINTR, AcceptFailure::temporary},
      {EBADF, AcceptFailure::permanent},       {EINVAL, AcceptFailure::permanent},
      {ENOTSOCK, AcceptFailure::permanent},    {ECANCELED, AcceptFailure::permanent},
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
