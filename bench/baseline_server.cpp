// The yardstick for the bridge's fan-out: a WebSocket server on 127.0.0.1 that
// does nothing but send one telemetry text to every client four times a
// second. It is built from what the bridge is built from (one Asio event-loop
// thread, C++20 coroutines, Beast with its default settings, the bridge's own
// telemetry renderer) and does the least a 4 Hz fan-out can do: one text per
// tick shared by every client, at most one write in flight per client, and a
// tick skipped for a client whose previous write has not finished.
//
// It prints "listening addr=127.0.0.1:PORT" once bound, and exits by itself
// after --max-seconds so that a forgotten run never outlives the benchmark.

#include <malloc.h>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "runtime/asio.hpp"
#include "riding_frame.hpp"
#include "spokewire/protocol/outbound.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using WebSocket = websocket::stream<beast::tcp_stream>;

constexpr std::chrono::milliseconds telemetry_period{250};

struct Client {
  explicit Client(tcp::socket socket) : ws(std::move(socket)) {}
  WebSocket ws;
  bool writing = false;
  bool open = true;
};

using Clients = std::vector<std::shared_ptr<Client>>;

// A client still busy with the previous text misses this one, as a lagging
// game misses texts at the bridge.
void send_text(const std::shared_ptr<Client>& client, const std::shared_ptr<const std::string>& text) {
  if (client->writing || !client->open) return;
  client->writing = true;
  client->ws.async_write(asio::buffer(*text), [client, text](boost::system::error_code error, std::size_t) {
    client->writing = false;
    if (error) client->open = false;
  });
}

rt::Task<void> tick(Clients& clients, std::chrono::steady_clock::time_point until) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto frame = bench::riding_frame();
  for (auto next = rt::Clock::now(); next < until; next += telemetry_period) {
    timer.expires_at(next);
    co_await timer.async_wait(rt::use_nothrow);
    auto text = std::make_shared<const std::string>(spokewire::telemetry_text(frame));
    std::erase_if(clients, [](const auto& client) { return !client->open; });
    for (const auto& client : clients) send_text(client, text);
  }
}

// The client's one reader: it answers pings (inside Beast) and notices the end.
rt::Task<void> serve(std::shared_ptr<Client> client, Clients& clients) {
  auto [accept_error] = co_await client->ws.async_accept(rt::use_nothrow);
  if (accept_error) co_return;
  client->ws.text(true);
  clients.push_back(client);
  beast::flat_buffer buffer;
  for (;;) {
    auto [read_error, size] = co_await client->ws.async_read(buffer, rt::use_nothrow);
    if (read_error) break;
    buffer.clear();
  }
  client->open = false;
}

rt::Task<void> accept_loop(tcp::acceptor acceptor, Clients& clients) {
  for (;;) {
    auto [error, socket] = co_await acceptor.async_accept(rt::use_nothrow);
    if (error) co_return;
    asio::co_spawn(acceptor.get_executor(), serve(std::make_shared<Client>(std::move(socket)), clients),
                   asio::detached);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // glibc gives the top of the heap back to the kernel once 128 KiB of it are
  // free. Hundreds of writes in flight grow the heap past that every tick and
  // the next tick faults the pages back in: a cost of the allocator's
  // defaults, not of fanning out, so the yardstick keeps its heap.
  mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);

  CLI::App app{"Baseline WebSocket server: one telemetry text to every client at 4 Hz"};
  std::uint16_t port = 0;
  int max_seconds = 900;
  app.add_option("--port", port, "port on 127.0.0.1; 0 lets the system pick one");
  app.add_option("--max-seconds", max_seconds, "exit after this long")->check(CLI::Range(1, 3600));
  CLI11_PARSE(app, argc, argv);

  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
  // After the loop, so that it goes first: a stream must not outlive the
  // loop's services. Tasks still waiting keep their own clients until the
  // loop destroys them.
  Clients clients;
  std::cout << "listening addr=127.0.0.1:" << acceptor.local_endpoint().port() << std::endl;

  const auto until = rt::Clock::now() + std::chrono::seconds(max_seconds);
  asio::co_spawn(io, tick(clients, until), [&io](std::exception_ptr) { io.stop(); });
  asio::co_spawn(io, accept_loop(std::move(acceptor), clients), asio::detached);
  io.run();
  return 0;
}
