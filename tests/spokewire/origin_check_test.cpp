#include "spokewire/origin_check.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace {

struct Case {
  std::string_view origin;
  bool allowed;
};

TEST(OriginCheck, LetsInOnlyPagesServedFromThisMachine) {
  const Case cases[] = {
      {"http://localhost", true},
      {"https://localhost", true},
      {"http://localhost:3000", true},
      {"http://127.0.0.1", true},
      {"http://127.0.0.1:8765", true},
      {"https://127.0.0.1:443", true},
      {"http://[::1]", true},
      {"http://[::1]:8080", true},
      {"HTTP://LocalHost:65535", true},  // scheme and host are case-insensitive
      {"http://localhost:0", true},

      {"null", false},  // sandboxed frames and file:// pages
      {"", false},
      {"localhost", false},
      {"http://", false},
      {"file://", false},
      {"ws://localhost", false},
      {"chrome-extension://abcdef", false},
      {"https://example.com", false},
      {"http://localhost.example.com", false},
      {"http://127.0.0.1.example.com", false},
      {"http://example.com:80@localhost", false},
      {"http://localhost@example.com", false},
      {"http://user@localhost", false},
      {"http://evil-localhost", false},
      {"http://127.0.0.2", false},
      {"http://0.0.0.0", false},
      {"http://[::2]", false},
      {"http://::1", false},
      {"http://[::1", false},
      {"http://localhost:", false},
      {"http://localhost:65536", false},
      {"http://localhost:123456", false},
      {"http://localhost:80a", false},
      {"http://localhost:-1", false},
      {"http://localhost/", false},
      {"http://localhost/path", false},
      {"http://localhost?x", false},
      {"http://localhost#x", false},
      {" http://localhost", false},
      {"http://localhost ", false},
      {"http://localhost.", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(spokewire::origin_allowed(c.origin), c.allowed) << "origin: '" << c.origin << "'";
  }
}

}  // namespace
