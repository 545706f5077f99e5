#include "spokewire/server/origin_check.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace {

struct Case {
  std::string_view origin;
  bool allowed;
};

void expect_rule(const spokewire::OriginRule& rule, std::initializer_list<Case> cases) {
  for (const auto& c : cases) EXPECT_EQ(rule.allows(c.origin), c.allowed) << "origin: '" << c.origin << "'";
}

TEST(OriginRule, RefusesOnlyWhatAWebPageElsewhereCanSend) {
  expect_rule(spokewire::OriginRule(), {
      // Pages served from this machine.
      {"http://localhost", true},
      {"https://localhost", true},
      {"http://localhost:3000", true},
      {"https://127.0.0.1", true},
      {"http://127.0.0.1:8765", true},
      {"http://[::1]", true},
      {"http://[::1]:8080", true},
      {"HTTP://LocalHost:65535", true},  // scheme and host are case-insensitive
      {"http://localhost:0", true},
      // Schemes no web page can send: embedded-browser games and the like.
      {"file://", true},
      {"app://vantrel", true},
      {"chrome-extension://abcdef", true},
      {"ws://example.com", true},
      {"vantrel-app://localhost.example.com", true},
      // Sandboxed frames and opaque origins.
      {"null", false},
      {"NULL", false},
      // Web pages from elsewhere, and http origins that are not exactly local.
      {"http://example.com", false},
      {"https://example.com", false},
      {"https://localhost.example.com", false},
      {"http://127.0.0.1.example.com", false},
      {"HTTPS://evil.example", false},
      {" https://evil.example", false},
      {"http://", false},
      {"http:evil", false},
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
      {"http://localhost.", false},
  });
}

TEST(OriginRule, AllowedOriginsAreMatchedExactly) {
  spokewire::OriginRule rule({"https://play.vantrel.example", "null"});
  expect_rule(rule, {
      {"https://play.vantrel.example", true},
      {"null", true},
      {"http://localhost:3000", true},
      {"app://vantrel", true},
      {"https://other.vantrel.example", false},
      {"https://play.vantrel.example:443", false},
      {"https://play.vantrel.example/", false},
      {"http://play.vantrel.example", false},
      {"https://PLAY.vantrel.example", false},
      {"NULL", false},
  });
}

}  // namespace
