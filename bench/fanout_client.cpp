// The games of the fan-out benchmark: N WebSocket clients on 127.0.0.1 that
// read every text, in one process on one event-loop thread. Each records the
// arrival instant of every "telemetry" text within the measured window.
//
// A C++ client rather than Python: at 500 clients a tick delivers 500 texts
// at once, and a client that takes tens of microseconds per text would stamp
// the last of them milliseconds late, which is the size of the jitter being
// measured. Here a text costs a few microseconds, so the stamps follow the
// server's sends.
//
// Steps, each printed on standard output as it happens so that the caller can
// sample the server at the window's edges: "connected N", "window start",
// "window end". The arrivals then go to --out, one line per client: the
// number of texts that were not telemetry, then each arrival in microseconds
// after the window's start.

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "runtime/asio.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using WebSocket = websocket::stream<beast::tcp_stream>;
using Clock = std::chrono::steady_clock;

struct Options {
  std::uint16_t port = 0;
  int clients = 1;
  double warmup_seconds = 1.0;
  double seconds = 30.0;
  std::string out;
};

struct Window {
  bool open = false;
  Clock::time_point start;
};

struct Game {
  std::vector<std::int64_t> arrivals_us;
  int other_texts = 0;
};

bool is_telemetry(std::string_view text) { return text.find(R"("t":"telemetry")") != std::string_view::npos; }

rt::Task<void> read_texts(std::shared_ptr<WebSocket> ws, const Window& window, Game& game) {
  beast::flat_buffer buffer;
  for (;;) {
    auto [error, size] = co_await ws->async_read(buffer, rt::use_nothrow);
    if (error) co_return;
    const auto now = Clock::now();
    if (window.open) {
      const auto* data = static_cast<const char*>(buffer.data().data());
      if (is_telemetry(std::string_view(data, buffer.size()))) {
        game.arrivals_us.push_back(std::chrono::duration_cast<std::chrono::microseconds>(now - window.start).count());
      } else {
        ++game.other_texts;
      }
    }
    buffer.clear();
  }
}

rt::Task<std::shared_ptr<WebSocket>> connect_game(std::uint16_t port) {
  auto ex = co_await asio::this_coro::executor;
  auto ws = std::make_shared<WebSocket>(ex);
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  auto [connect_error] = co_await beast::get_lowest_layer(*ws).async_connect(endpoint, rt::use_nothrow);
  if (connect_error) co_return nullptr;
  auto [handshake_error] = co_await ws->async_handshake("127.0.0.1:" + std::to_string(port), "/", rt::use_nothrow);
  if (handshake_error) co_return nullptr;
  co_return ws;
}

rt::Task<void> sleep_for(double seconds) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
  co_await timer.async_wait(rt::use_nothrow);
}

void write_arrivals(const std::string& path, const std::vector<Game>& games) {
  std::ofstream out(path);
  for (const auto& game : games) {
    out << game.other_texts;
    for (const auto at : game.arrivals_us) out << ' ' << at;
    out << '\n';
  }
}

// Gives the exit status. The window and the games belong to main, so that no
// reader can outlive them.
rt::Task<int> run(Options options, Window& window, std::vector<Game>& games) {
  auto ex = co_await asio::this_coro::executor;
  std::vector<std::shared_ptr<WebSocket>> sockets;
  // One at a time: the bridge accepts one connection per pass anyway.
  for (auto& game : games) {
    auto ws = co_await connect_game(options.port);
    if (!ws) {
      std::cout << "connect failed after " << sockets.size() << " clients" << std::endl;
      co_return 1;
    }
    sockets.push_back(ws);
    asio::co_spawn(ex, read_texts(ws, window, game), asio::detached);
  }
  std::cout << "connected " << sockets.size() << std::endl;

  co_await sleep_for(options.warmup_seconds);
  window.start = Clock::now();
  window.open = true;
  std::cout << "window start" << std::endl;
  co_await sleep_for(options.seconds);
  window.open = false;
  std::cout << "window end" << std::endl;

  write_arrivals(options.out, games);
  co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Fan-out benchmark clients: N games that read every telemetry text"};
  Options options;
  app.add_option("--port", options.port, "server port on 127.0.0.1")->required();
  app.add_option("--clients", options.clients, "number of games")->check(CLI::Range(1, 5000));
  app.add_option("--warmup-seconds", options.warmup_seconds, "reading before the window opens")
      ->check(CLI::Range(0.0, 60.0));
  app.add_option("--seconds", options.seconds, "length of the measured window")->check(CLI::Range(0.1, 600.0));
  app.add_option("--out", options.out, "file for the arrivals")->required();
  CLI11_PARSE(app, argc, argv);

  Window window;
  std::vector<Game> games(static_cast<std::size_t>(options.clients));
  asio::io_context io;
  int status = 2;
  asio::co_spawn(io, run(options, window, games), [&](std::exception_ptr thrown, int result) {
    status = thrown ? 3 : result;
    io.stop();
  });
  // A server that stops answering must not keep the benchmark waiting.
  asio::steady_timer deadline(io, std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                      options.warmup_seconds + options.seconds + 60.0)));
  deadline.async_wait([&](boost::system::error_code error) {
    if (error) return;
    std::cout << "deadline passed" << std::endl;
    io.stop();
  });
  io.run();
  return status;
}
