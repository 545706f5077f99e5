#include "spokewire/server/no_server_header_stream.hpp"

#include <gtest/gtest.h>

namespace spokewire {
namespace {

TEST(WithoutServerField, DropsEveryServerFieldAndNothingElse) {
  struct Case {
    std::string_view head, expected;
  };
  const Case cases[] = {
      {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\nServer: Boost.Beast/345\r\n\r\n",
       "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n"},
      {"HTTP/1.1 400 Bad Request\r\nserver: x\r\nSERVER:y\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n"},
      {"HTTP/1.1 403 Forbidden\r\nX-Server: kept\r\nServer-Timing: kept\r\n\r\n",
       "HTTP/1.1 403 Forbidden\r\nX-Server: kept\r\nServer-Timing: kept\r\n\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(without_server_field(c.head), c.expected) << c.head;
}

}  // namespace
}  // namespace spokewire
