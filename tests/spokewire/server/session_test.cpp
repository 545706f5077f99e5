// The session over real loopback sockets, driven by WebSocket clients the way
// the game drives it.

#include "spokewire/server/session.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "support/log_capture.hpp"
#include "support/no_adapter_central.hpp"
#include "runtime/task.hpp"
#include "spokewire/bridge/state_report.hpp"
#include "spokewire/server/server.hpp"
#include "support/async.hpp"
#include "support/eventually.hpp"

namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Level = rt::log::Level;

constexpr auto use_awaitable = asio::use_awaitable;

std::string bad_message(std::string_view description) {
  return R"({"message":"bad message: )" + std::string(description) + R"(","t":"error"})";
}

const std::string scan_failed = R"({"message":"scan failed: no Bluetooth adapter found","t":"error"})";

// The bridge's side: shared state, the broadcast channel and the real
// listener, which starts one session per connection.
struct Bridge {
  spokewire::SharedState state = spokewire::make_shared_state(spokewire::target::None{});
  spokewire::GameBroadcast to_games = rt::make_broadcast<std::string>(spokewire::broadcast_capacity);
  std::uint16_t port = 0;

  explicit Bridge(rt::Executor ex, spokewire::HandshakeLimits limits = {}) {
    auto acceptor = spokewire::bind_listener(ex, 0);
    port = acceptor.value().local_endpoint().port();
    rt::detach(ex, serve(std::move(acceptor.value()), state, to_games, limits));
  }

  static rt::Task<void> serve(tcp::acceptor acceptor, spokewire::SharedState state, spokewire::GameBroadcast to_games,
                              spokewire::HandshakeLimits limits) {
    spokewire::ServerSettings settings{{}, limits};
    co_await spokewire::accept_loop(std::move(acceptor), std::move(state), std::move(to_games),
                                    std::make_shared<test::NoAdapterCentral>(), std::move(settings));
  }
};

// One game's WebSocket.
class Game {
 public:
  using Stream = websocket::stream<beast::tcp_stream>;

  static rt::Task<Game> connect(std::uint16_t port, std::optional<std::string> origin = std::nullopt) {
    Game game(co_await asio::this_coro::executor);
    co_await game.ws_->next_layer().async_connect({asio::ip::make_address_v4("127.0.0.1"), port}, use_awaitable);
    if (origin) {
      game.ws_->set_option(websocket::stream_base::decorator(
          [o = *origin](websocket::request_type& request) { request.set(http::field::origin, o); }));
    }
    co_await game.ws_->async_handshake("127.0.0.1", "/", use_awaitable);
    co_return game;
  }

  rt::Task<void> send(std::string text) {
    ws_->text(true);
    co_await ws_->async_write(asio::buffer(text), use_awaitable);
  }

  rt::Task<void> send_binary(std::string bytes) {
    ws_->binary(true);
    co_await ws_->async_write(asio::buffer(bytes), use_awaitable);
  }

  // The next message, which must be a text.
  rt::Task<std::string> receive() {
    beast::flat_buffer buffer;
    co_await ws_->async_read(buffer, use_awaitable);
    EXPECT_TRUE(ws_->got_text());
    co_return beast::buffers_to_string(buffer.data());
  }

  // The error that ends reading: the bridge closed the connection.
  rt::Task<boost::system::error_code> read_until_closed() {
    beast::flat_buffer buffer;
    for (;;) {
      auto [error, size] = co_await ws_->async_read(buffer, rt::use_nothrow);
      if (error) co_return error;
      buffer.clear();
    }
  }

  Stream& stream() { return *ws_; }

 private:
  explicit Game(rt::Executor ex) : ws_(std::make_unique<Stream>(ex)) {}
  std::unique_ptr<Stream> ws_;
};

// Sends raw bytes as a browser or a stray program would, and gives back
// everything the bridge answers before it closes the connection.
rt::Task<std::string> raw_exchange(std::uint16_t port, std::string request) {
  tcp::socket socket(co_await asio::this_coro::executor);
  co_await socket.async_connect({asio::ip::make_address_v4("127.0.0.1"), port}, use_awaitable);
  co_await asio::async_write(socket, asio::buffer(request), use_awaitable);
  socket.shutdown(tcp::socket::shutdown_send);  // nothing more is coming
  std::string answer;
  co_await asio::async_read(socket, asio::dynamic_buffer(answer), rt::use_nothrow);  // ends at the bridge's close
  co_return answer;
}

std::string upgrade_request(std::string_view extra_headers) {
  return "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
         std::string(extra_headers) + "\r\n";
}

TEST(Session, EveryBroadcastTextReachesEveryGameInOrder) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    Bridge bridge(ex);
    auto first = co_await Game::connect(bridge.port);
    auto second = co_await Game::connect(bridge.port);
    for (const char* text : {"one", "two", "three"}) bridge.to_games.send(text);
    for (auto* game : {&first, &second}) {
      EXPECT_EQ(co_await game->receive(), "one");
      EXPECT_EQ(co_await game->receive(), "two");
      EXPECT_EQ(co_await game->receive(), "three");
    }
  });
}

// The examples of the game's message protocol, end to end: each bad text
// gets exactly its reply, each good one takes effect and gets none.
TEST(Session, AnswersEachBadMessageWithTheReaderDescription) {
  struct Case {
    std::string text;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"{}", bad_message("missing field `t` at line 1 column 2")},
      {R"({"t":"erg","watts":150.0})", bad_message("invalid type: floating point `150.0`, expected u16")},
      {R"({"t":"erg","watts":65536})", bad_message("invalid value: integer `65536`, expected u16")},
      {R"({"t":"Scan"})",
       bad_message("unknown variant `Scan`, expected one of `scan`, `connect`, `connect_sim`, `disconnect`, "
                   "`sensors`, `sim`, `erg`, `rider`, `sim_power`, `watch_log`, `watch_state` at line 1 column 11")},
      {R"({"t":"scan"}{"t":"scan"})", bad_message("trailing characters at line 1 column 13")},
      {R"(["scan",1])", bad_message("invalid length 1, expected 0 elements in sequence")},
      {"[]", bad_message("missing field `t` at line 1 column 2")},
      {R"({"t":"sensors","power":null})", bad_message("invalid type: null, expected a string")},
      {"", bad_message("EOF while parsing a value at line 1 column 0")},
  };
  test::run([&cases](rt::Executor ex) -> rt::Task<void> {
    Bridge bridge(ex);
    auto game = co_await Game::connect(bridge.port);
    for (const auto& c : cases) {
      co_await game.send(c.text);
      EXPECT_EQ(co_await game.receive(), c.reply) << c.text;
    }
  });
}

TEST(Session, CarriesOutGoodMessagesInOrderWithoutReplying) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    Bridge bridge(ex);
    auto game = co_await Game::connect(bridge.port);
    co_await game.send(R"({"t":"erg","watts":150,"extra":[1,2]})");
    co_await game.send(R"({"watts":65535,"t":"erg"})");
    co_await game.send(" \r\n\t[\"rider\", 70]\n");
    co_await game.send(R"({"t":"sim","grade":5})");
    co_await game.send(R"({"t":"connect_sim","id":"x"})");
    co_await game.send("{}");  // its reply shows that everything before it was handled
    EXPECT_EQ(co_await game.receive(), bad_message("missing field `t` at line 1 column 2"));
    auto locked = co_await bridge.state->lock();
    EXPECT_EQ(locked->mode, trainer::Mode{trainer::Sim{5.0f}});
    EXPECT_EQ(locked->weight, 70.0f);
    EXPECT_EQ(locked->target, spokewire::TrainerTarget{spokewire::target::Sim{}});
  });
}

TEST(Session, RepliesGoOnlyToTheGameThatAsked) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    Bridge bridge(ex);
    auto first = co_await Game::connect(bridge.port);
    auto second = co_await Game::connect(bridge.port);
    co_await first.send(R"({"t":"scan"})");
    co_await second.send("[]");
    co_await first.send("{}");
    co_await second.send(R"(["scan"])");
    std::vector<std::string> to_first, to_second;
    for (int i = 0; i < 2; ++i) {
      to_first.push_back(co_await first.receive());
      to_second.push_back(co_await second.receive());
    }
    // A scan result may come before or after a later bad-message reply.
    std::ranges::sort(to_first);
    std::ranges::sort(to_second);
    EXPECT_EQ(to_first, (std::vector<std::string>{bad_message("missing field `t` at line 1 column 2"), scan_failed}));
    EXPECT_EQ(to_second, (std::vector<std::string>{bad_message("missing field `t` at line 1 column 2"), scan_failed}));
    bridge.to_games.send("marker");  // nothing else is on its way to either game
    EXPECT_EQ(co_await first.receive(), "marker");
    EXPECT_EQ(co_await second.receive(), "marker");
  });
}

TEST(Session, IgnoresBinaryPingAndPong) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    Bridge bridge(ex);
    auto game = co_await Game::connect(bridge.port);
    bool pong = false;
    game.stream().control_callback([&pong](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::pong) pong = true;
    });
    co_await game.send_binary(R"({"t":"disconnect"})");
    co_await game.stream().async_ping({}, use_awaitable);
    co_await game.stream().async_pong({}, use_awaitable);
    co_await game.send("{}");
    EXPECT_EQ(co_await game.receive(), bad_message("missing field `t` at line 1 column 2"));
    EXPECT_TRUE(pong);  // answered by the WebSocket layer before the later text
    auto locked = co_await bridge.state->lock();
    EXPECT_EQ(locked->target, spokewire::TrainerTarget{spokewire::target::None{}});
  });
}

TEST(Session, CloseMessageEndsTheSession) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    test::LogCapture log;
    Bridge bridge(ex);
    auto game = co_await Game::connect(bridge.port);
    co_await game.stream().async_close(websocket::close_code::normal, use_awaitable);
    EXPECT_TRUE(co_await test::eventually([&] { return log.count(Level::info, "client disconnected") == 1; }));
    EXPECT_EQ(log.count(Level::warn, ""), 0u);
    // A new connection is a new session on the same shared state.
    auto again = co_await Game::connect(bridge.port);
    co_await again.send(R"({"t":"erg","watts":99})");
    co_await again.send("[]");
    EXPECT_EQ(co_await again.receive(), bad_message("missing field `t` at line 1 column 2"));
    EXPECT_EQ((co_await bridge.state->lock())->mode, trainer::Mode{trainer::Erg{99}});
  });
}

TEST(Session, ConnectionDroppedWithoutCloseEndsTheSession) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    test::LogCapture log;
    Bridge bridge(ex);
    {
      auto game = co_await Game::connect(bridge.port);
      co_await game.send(R"({"t":"scan"})");  // the scan outlives its session quietly
    }
    EXPECT_TRUE(co_await test::eventually([&] { return log.count(Level::info, "client disconnected") == 1; }));
    co_await test::sleep_for(20ms);
    EXPECT_EQ(log.count(Level::warn, ""), 0u);
  });
}

// A session started on the next connection, without the listener.
rt::Task<void> serve_one(tcp::acceptor& acceptor, spokewire::SharedState state, spokewire::GameBroadcastReceiver broadcast) {
  auto socket = co_await acceptor.async_accept(use_awaitable);
  auto rules = std::make_shared<const spokewire::HandshakeRules>(
      spokewire::HandshakeRules{spokewire::OriginRule(), spokewire::HandshakeLimiter::create()});
  co_await spokewire::client(std::move(socket), std::move(state), std::move(broadcast),
                             std::make_shared<spokewire::SharedScan>(std::make_shared<test::NoAdapterCentral>()),
                             std::move(rules));
}

TEST(Session, EndsWhenTheBroadcastChannelCloses) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    test::LogCapture log;
    auto state = spokewire::make_shared_state(spokewire::target::None{});
    std::optional<spokewire::GameBroadcast> to_games = rt::make_broadcast<std::string>(spokewire::broadcast_capacity);
    tcp::acceptor acceptor(ex, {asio::ip::make_address_v4("127.0.0.1"), 0});
    rt::detach(ex, serve_one(acceptor, state, to_games->subscribe()));
    auto game = co_await Game::connect(acceptor.local_endpoint().port());
    to_games.reset();
    const auto error = co_await game.read_until_closed();
    EXPECT_TRUE(error == beast::error::timeout || error == asio::error::eof ||
                error == asio::error::connection_reset || error == websocket::error::closed)
        << error.message();
    EXPECT_TRUE(co_await test::eventually([&] { return log.count(Level::info, "client disconnected") == 1; }));
  });
}

// Texts broadcast while a game's session could not keep up are skipped
// silently; it goes on with the oldest text still held.
TEST(Session, AGameThatFellBehindSkipsTheMissedTexts) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    test::LogCapture log;
    Bridge bridge(ex);
    auto game = co_await Game::connect(bridge.port);
    for (int i = 0; i < 200; ++i) bridge.to_games.send(std::to_string(i));  // no pause for the session
    // The first text may already be on its way when the rest come.
    auto text = co_await game.receive();
    if (text == "0") text = co_await game.receive();
    EXPECT_EQ(text, "136");
    for (int i = 137; i < 200; ++i) EXPECT_EQ(co_await game.receive(), std::to_string(i));
    co_await game.send("[]");
    EXPECT_EQ(co_await game.receive(), bad_message("missing field `t` at line 1 column 2"));
    EXPECT_EQ(log.count(Level::warn, ""), 0u);
  });
}

// A burst of bad messages may fill the session's own queue while it handles
// one of them; the session must never wait on itself, and the scan result
// after the burst still arrives.
TEST(Session, BurstOfBadMessagesNeverStallsTheSession) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    test::LogCapture log;
    Bridge bridge(ex);
    auto game = co_await Game::connect(bridge.port);
    constexpr int burst = 300;
    for (int i = 0; i < burst; ++i) co_await game.send("?");
    co_await game.send(R"({"t":"scan"})");
    int bad_replies = 0;
    for (std::string text; (text = co_await game.receive()) != scan_failed; ++bad_replies) {
      EXPECT_EQ(text, bad_message("expected value at line 1 column 1"));
    }
    EXPECT_GT(bad_replies, 0);
    EXPECT_EQ(bad_replies + static_cast<int>(log.count(Level::warn, "bad message reply dropped")), burst);
  });
}

// One game waiting for the shared state does not hold up another.
TEST(Session, AGameWaitingInHandleDoesNotStallTheOthers) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    Bridge bridge(ex);
    auto waiting = co_await Game::connect(bridge.port);
    auto other = co_await Game::connect(bridge.port);
    auto held = co_await bridge.state->lock();
    co_await waiting.send(R"({"t":"erg","watts":120})");
    co_await waiting.send(R"({"t":"erg","watts":130})");
    co_await test::sleep_for(20ms);  // the first erg is now waiting for the lock
    bridge.to_games.send("while held");
    co_await other.send("[]");
    EXPECT_EQ(co_await other.receive(), "while held");
    EXPECT_EQ(co_await other.receive(), bad_message("missing field `t` at line 1 column 2"));
    held.unlock();
    co_await waiting.send("[]");
    EXPECT_EQ(co_await waiting.receive(), "while held");
    EXPECT_EQ(co_await waiting.receive(), bad_message("missing field `t` at line 1 column 2"));
    EXPECT_EQ((co_await bridge.state->lock())->mode, trainer::Mode{trainer::Erg{130}});
  });
}

TEST(Session, PlainRequestGetsTheStatusPageWithoutASessionOrAWarning) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    test::LogCapture log;
    Bridge bridge(ex);
    const auto host = "Host: 127.0.0.1:" + std::to_string(bridge.port) + "\r\n";
    const auto page = co_await raw_exchange(bridge.port, "GET / HTTP/1.1\r\n" + host + "\r\n");
    EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK\r\n")) << page;
    EXPECT_NE(page.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos) << page;
    EXPECT_NE(page.find("Connection: close\r\n"), std::string::npos) << page;
    EXPECT_NE(page.find("<!DOCTYPE html>"), std::string::npos);

    const auto head = co_await raw_exchange(bridge.port, "HEAD /app.js HTTP/1.1\r\n" + host + "\r\n");
    EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n")) << head;
    EXPECT_TRUE(head.ends_with("\r\n\r\n")) << "no body after the headers: " << head;

    const auto elsewhere = co_await raw_exchange(bridge.port, "GET / HTTP/1.1\r\nHost: evil.example\r\n\r\n");
    EXPECT_TRUE(elsewhere.starts_with("HTTP/1.1 403 Forbidden\r\n")) << elsewhere;
    EXPECT_EQ(elsewhere.find('{'), std::string::npos) << elsewhere;

    co_await test::sleep_for(20ms);
    EXPECT_EQ(log.count(Level::warn, ""), 0u);
    EXPECT_EQ(log.count(Level::info, "client disconnected"), 0u);
  });
}

TEST(Session, WatchLogReplaysRecentWarningsThenForwardsNewOnes) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    Bridge bridge(ex);
    rt::log::warn(rt::log::trainer_ble, "before the watch", {{"device", "KICKR"}});
    auto watcher = co_await Game::connect(bridge.port);
    auto other = co_await Game::connect(bridge.port);
    co_await watcher.send(R"({"t":"watch_log"})");
    std::string text;
    do {
      text = co_await watcher.receive();
    } while (text.find(R"("t":"log")") == std::string::npos || text.find("before the watch") == std::string::npos);
    EXPECT_TRUE(std::regex_match(
        text, std::regex(R"(\{"level":"warn","message":"before the watch device=KICKR","t":"log",)"
                         R"("target":"trainer::ble","time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z"\})")))
        << text;

    rt::log::error(rt::log::spokewire, "after the watch");
    do {
      text = co_await watcher.receive();
    } while (text.find(R"("t":"log")") == std::string::npos);
    EXPECT_NE(text.find(R"("level":"error","message":"after the watch")"), std::string::npos) << text;

    // A game that never asked sees telemetry only.
    bridge.to_games.send(R"({"t":"telemetry"})");
    EXPECT_EQ(co_await other.receive(), R"({"t":"telemetry"})");
  });
}

// The state another game set shows at once; a later change, once published,
// follows; a game that never asked gets none.
TEST(Session, WatchStateSendsTheStateAtOnceThenEachChangeToThatGameOnly) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    Bridge bridge(ex);
    auto watcher = co_await Game::connect(bridge.port);
    auto other = co_await Game::connect(bridge.port);
    co_await other.send(R"({"t":"erg","watts":300})");
    EXPECT_TRUE(co_await test::eventually(bridge.state, [](spokewire::State& s) {
      return s.mode == trainer::Mode{trainer::Erg{300}};
    }));
    co_await watcher.send(R"({"t":"watch_state"})");
    const auto first = co_await watcher.receive();
    EXPECT_EQ(first, R"({"connecting":null,"erg_watts":300,"grade":null,"mode":"erg","scanning":false,)"
                     R"("sim_power":0,"stale":[],"t":"state","trainer":null,"weight_kg":85.0})");

    co_await other.send(R"({"t":"rider","weight":80})");
    EXPECT_TRUE(co_await test::eventually(bridge.state, [](spokewire::State& s) {
      return s.weight == 80.0f && spokewire::publish_state(s);  // as the telemetry tick does
    }));
    const auto second = co_await watcher.receive();
    EXPECT_NE(second.find(R"("weight_kg":80.0)"), std::string::npos) << second;

    bridge.to_games.send(R"({"t":"telemetry"})");
    EXPECT_EQ(co_await other.receive(), R"({"t":"telemetry"})");
  });
}

TEST(Session, ConnectionClosedBeforeTheRequestIsAHandshakeFailure) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    test::LogCapture log;
    Bridge bridge(ex);
    const auto answer = co_await raw_exchange(bridge.port, "GET / HT");
    EXPECT_TRUE(answer.empty());
    EXPECT_TRUE(co_await test::eventually([&] { return log.count(Level::warn, "websocket handshake failed: ") == 1; }));
    EXPECT_EQ(log.count(Level::info, "client disconnected"), 0u);
  });
}

TEST(Session, BrowserPageFromElsewhereIsRefused) {
  for (std::string origin : {"https://evil.example", "null", "http://localhost.evil.example"}) {
    test::run([&origin](rt::Executor ex) -> rt::Task<void> {
      test::LogCapture log;
      Bridge bridge(ex);
      const auto answer = co_await raw_exchange(bridge.port, upgrade_request("Origin: " + origin + "\r\n"));
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 403 Forbidden\r\n")) << answer;
      EXPECT_TRUE(co_await test::eventually([&] {
        return log.count(Level::warn, "websocket handshake failed: origin " + origin + " not allowed") == 1;
      }));
      EXPECT_EQ(log.count(Level::info, "client disconnected"), 0u);
    });
  }
}

// Connects and sends nothing; gives how long the bridge took to close the connection.
rt::Task<rt::Clock::duration> silent_connection(std::uint16_t port) {
  tcp::socket socket(co_await asio::this_coro::executor);
  co_await socket.async_connect({asio::ip::make_address_v4("127.0.0.1"), port}, use_awaitable);
  const auto start = rt::Clock::now();
  std::string ignored;
  co_await asio::async_read(socket, asio::dynamic_buffer(ignored), rt::use_nothrow);
  co_return rt::Clock::now() - start;
}

TEST(Session, AConnectionThatNeverSendsItsRequestIsClosedAtTheDeadline) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    test::LogCapture log;
    Bridge bridge(ex, {50ms, 64});
    auto game = co_await Game::connect(bridge.port);
    const auto waited = co_await silent_connection(bridge.port);
    EXPECT_GE(waited, 40ms);
    EXPECT_LT(waited, 5s);
    EXPECT_TRUE(co_await test::eventually([&] { return log.count(Level::warn, "websocket handshake failed: timed out") == 1; }));
    // An established game has no deadline.
    co_await test::sleep_for(100ms);
    bridge.to_games.send("still here");
    EXPECT_EQ(co_await game.receive(), "still here");
    EXPECT_EQ(log.count(Level::warn, ""), 1u);
  });
}

TEST(Session, OneWaitingConnectionTooManyClosesTheOldest) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    test::LogCapture log;
    Bridge bridge(ex, {10s, 2, 0s});
    tcp::socket oldest(ex);
    co_await oldest.async_connect({asio::ip::make_address_v4("127.0.0.1"), bridge.port}, use_awaitable);
    std::vector<tcp::socket> later;
    for (int i = 0; i < 2; ++i) {
      later.emplace_back(ex);
      co_await later.back().async_connect({asio::ip::make_address_v4("127.0.0.1"), bridge.port}, use_awaitable);
    }
    std::string ignored;
    const auto [error, size] = co_await asio::async_read(oldest, asio::dynamic_buffer(ignored), rt::use_nothrow);
    EXPECT_TRUE(error == asio::error::eof || error == asio::error::connection_reset) << error.message();
    EXPECT_TRUE(co_await test::eventually([&] { return log.count(Level::warn, "websocket handshake failed: timed out") == 1; }));
    // A game still gets in: the oldest silent one makes room.
    auto game = co_await Game::connect(bridge.port);
    bridge.to_games.send("in");
    EXPECT_EQ(co_await game.receive(), "in");
  });
}

TEST(Session, TheOpeningResponseNamesNoServer) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    Bridge bridge(ex);
    const auto answer = co_await raw_exchange(bridge.port, upgrade_request(""));
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 101 Switching Protocols\r\n")) << answer;
    EXPECT_NE(answer.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("Server"), std::string::npos) << answer;
  });
}

TEST(Session, LocalPageAndNativeGameAreLetIn) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    Bridge bridge(ex);
    auto native = co_await Game::connect(bridge.port);
    auto local_page = co_await Game::connect(bridge.port, "http://localhost:3000");
    bridge.to_games.send("hello");
    EXPECT_EQ(co_await native.receive(), "hello");
    EXPECT_EQ(co_await local_page.receive(), "hello");
    // A second, foreign Origin header does not slip through behind a local one.
    const auto answer = co_await raw_exchange(
        bridge.port, upgrade_request("Origin: http://127.0.0.1\r\nUser-Agent: x\r\nOrigin: https://evil.example\r\n"));
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 403 Forbidden\r\n")) << answer;
  });
}

}  // namespace
