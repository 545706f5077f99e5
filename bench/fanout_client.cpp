// The games of the fan-out benchmark: N WebSocket clients on 127.0.0.1 that
// read every text, in one process on one event-loop thread. Each records when
// every "telemetry" text arrived around the measured window.
//
// Arrivals are stamped by the kernel (SO_TIMESTAMPNS): on loopback the stamp
// is taken while the server's send call hands the bytes over, so it measures
// the server's sending and not this process. At 500 clients a tick delivers
// 500 texts at once, and a stamp taken when this process gets round to a text
// would be milliseconds late for the last of them, which is the size of the
// jitter being measured. The delay between the kernel's stamp and this
// process reading the text is recorded too, to show that difference.
//
// The server's frames are read here directly (no WebSocket library): a
// library reads ahead into its own buffer, and the stamp of each read must
// stay with the frame it completed. Each ping is answered with its pong, as
// every WebSocket library does by itself while it reads: the bridge closes a
// game it has heard nothing from for 30 s, and a run lasts longer.
//
// Steps, each printed on standard output as it happens so that the caller can
// sample the server at the window's edges: "connected N", "window start",
// "window end". Arrivals are kept from the connection on and for
// --tail-seconds after the window, so that a gap at either edge can still be
// told from a lost text. They then go to --out, one line per client: the
// number of texts that were not telemetry, the number of telemetry texts, each
// arrival in microseconds from the window's start (negative before it), then
// each arrival's reading delay in microseconds.

#include <sys/socket.h>
#include <sys/types.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include "runtime/asio.hpp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using WallClock = std::chrono::system_clock;  // the clock of the kernel's stamps

struct Options {
  std::uint16_t port = 0;
  int clients = 1;
  double warmup_seconds = 1.0;
  double seconds = 30.0;
  double tail_seconds = 0.6;
  std::string out;
};

struct Arrival {
  WallClock::time_point stamped;  // by the kernel
  WallClock::time_point read;     // by this process
};

struct Game {
  std::vector<Arrival> arrivals;
  int other_texts = 0;
};

struct Recording {
  bool on = true;
  WallClock::time_point window_start;
};

bool is_telemetry(std::string_view text) { return text.find(R"("t":"telemetry")") != std::string_view::npos; }

// Cuts the server's unmasked frames out of the byte stream and joins
// fragments into messages.
class FrameCutter {
 public:
  enum class Kind { text, other, ping, close };
  struct Message {
    Kind kind;
    std::string payload;
  };

  void feed(const char* data, std::size_t size) { pending_.append(data, size); }

  std::optional<Message> next() {
    while (auto frame = take_frame()) {
      auto [fin, opcode, payload] = std::move(*frame);
      if (opcode == 0x8) return Message{Kind::close, {}};
      if (opcode == 0x9) return Message{Kind::ping, std::move(payload)};
      if (opcode >= 0x8) continue;  // pong: nothing to stamp
      if (opcode != 0x0) message_opcode_ = opcode;
      message_ += payload;
      if (!fin) continue;
      Message done{message_opcode_ == 0x1 ? Kind::text : Kind::other, std::move(message_)};
      message_.clear();
      return done;
    }
    return std::nullopt;
  }

 private:
  struct Frame {
    bool fin;
    int opcode;
    std::string payload;
  };

  std::optional<Frame> take_frame() {
    if (pending_.size() < 2) return std::nullopt;
    const auto byte = [this](std::size_t i) { return static_cast<std::uint8_t>(pending_[i]); };
    std::uint64_t length = byte(1) & 0x7F;
    std::size_t offset = 2;
    const std::size_t extra = length == 126 ? 2 : length == 127 ? 8 : 0;
    if (pending_.size() < offset + extra) return std::nullopt;
    if (extra > 0) {
      length = 0;
      for (std::size_t i = 0; i < extra; ++i) length = (length << 8) | byte(offset + i);
      offset += extra;
    }
    if (pending_.size() - offset < length) return std::nullopt;
    Frame frame{(byte(0) & 0x80) != 0, byte(0) & 0x0F, pending_.substr(offset, length)};
    pending_.erase(0, offset + length);
    return frame;
  }

  std::string pending_;
  std::string message_;
  int message_opcode_ = 0x1;
};

// One read of whatever the socket holds, with the kernel's stamp of it.
struct Chunk {
  enum class Outcome { data, nothing_yet, end };
  Outcome outcome = Outcome::end;
  std::size_t size = 0;
  WallClock::time_point stamped;
};

Chunk receive_stamped(tcp::socket& socket, std::array<char, 65536>& buffer) {
  iovec io{buffer.data(), buffer.size()};
  alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(timespec))> control{};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control.data();
  message.msg_controllen = control.size();
  const auto received = ::recvmsg(socket.native_handle(), &message, MSG_DONTWAIT);
  if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return {Chunk::Outcome::nothing_yet, 0, {}};
  if (received <= 0) return {Chunk::Outcome::end, 0, {}};
  Chunk chunk{Chunk::Outcome::data, static_cast<std::size_t>(received), WallClock::now()};
  for (auto* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
      timespec stamp{};
      std::memcpy(&stamp, CMSG_DATA(c), sizeof(stamp));
      chunk.stamped = WallClock::time_point(std::chrono::duration_cast<WallClock::duration>(
          std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec)));
    }
  }
  return chunk;
}

// A client's frames are masked; a control frame's payload is at most 125
// bytes, so its length fits the header's first length field.
std::string pong_frame(std::string_view ping_payload, std::minstd_rand& masks) {
  const auto payload = ping_payload.substr(0, 125);
  const auto mask = static_cast<std::uint32_t>(masks());
  std::string frame{static_cast<char>(0x8A), static_cast<char>(0x80 | payload.size())};
  for (int shift = 24; shift >= 0; shift -= 8) frame += static_cast<char>((mask >> shift) & 0xFF);
  for (std::size_t i = 0; i < payload.size(); ++i) {
    frame += static_cast<char>(payload[i] ^ static_cast<char>(frame[2 + i % 4]));
  }
  return frame;
}

rt::Task<void> read_texts(std::shared_ptr<tcp::socket> socket, std::string already_read, const Recording& recording,
                          Game& game) {
  FrameCutter cutter;
  cutter.feed(already_read.data(), already_read.size());
  std::minstd_rand masks{std::random_device{}()};
  auto buffer = std::make_unique<std::array<char, 65536>>();
  WallClock::time_point stamped = WallClock::now();
  for (;;) {
    while (auto message = cutter.next()) {
      if (message->kind == FrameCutter::Kind::close) co_return;
      if (message->kind == FrameCutter::Kind::ping) {
        const auto pong = pong_frame(message->payload, masks);
        auto [write_error, written] = co_await asio::async_write(*socket, asio::buffer(pong), rt::use_nothrow);
        if (write_error) co_return;
        continue;
      }
      if (!recording.on) continue;
      if (message->kind == FrameCutter::Kind::text && is_telemetry(message->payload)) {
        game.arrivals.push_back({stamped, WallClock::now()});
      } else {
        ++game.other_texts;
      }
    }
    auto [wait_error] = co_await socket->async_wait(tcp::socket::wait_read, rt::use_nothrow);
    if (wait_error) co_return;
    const auto chunk = receive_stamped(*socket, *buffer);
    if (chunk.outcome == Chunk::Outcome::end) co_return;  // closed or failed
    if (chunk.outcome == Chunk::Outcome::nothing_yet) continue;
    stamped = chunk.stamped;
    cutter.feed(buffer->data(), chunk.size);
  }
}

struct Connection {
  std::shared_ptr<tcp::socket> socket;
  std::string already_read;  // bytes after the handshake response
};

rt::Task<std::optional<Connection>> connect_game(std::uint16_t port) {
  auto socket = std::make_shared<tcp::socket>(co_await asio::this_coro::executor);
  auto [connect_error] =
      co_await socket->async_connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), rt::use_nothrow);
  if (connect_error) co_return std::nullopt;
  const int on = 1;
  if (::setsockopt(socket->native_handle(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on)) != 0) co_return std::nullopt;
  const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  auto [write_error, written] = co_await asio::async_write(*socket, asio::buffer(request), rt::use_nothrow);
  if (write_error) co_return std::nullopt;
  std::string response;
  auto [read_error, head_size] =
      co_await asio::async_read_until(*socket, asio::dynamic_buffer(response, 16384), "\r\n\r\n", rt::use_nothrow);
  if (read_error || !response.starts_with("HTTP/1.1 101")) co_return std::nullopt;
  socket->non_blocking(true);
  co_return Connection{socket, response.substr(head_size)};
}

rt::Task<void> sleep_for(double seconds) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(std::chrono::duration_cast<asio::steady_timer::duration>(std::chrono::duration<double>(seconds)));
  co_await timer.async_wait(rt::use_nothrow);
}

std::int64_t microseconds(WallClock::duration d) {
  return std::chrono::duration_cast<std::chrono::microseconds>(d).count();
}

void write_arrivals(const std::string& path, const std::vector<Game>& games, WallClock::time_point window_start) {
  std::ofstream out(path);
  for (const auto& game : games) {
    out << game.other_texts << ' ' << game.arrivals.size();
    for (const auto& a : game.arrivals) out << ' ' << microseconds(a.stamped - window_start);
    for (const auto& a : game.arrivals) out << ' ' << microseconds(a.read - a.stamped);
    out << '\n';
  }
}

// Gives the exit status. The recording and the games belong to main, so that
// no reader can outlive them.
rt::Task<int> run(Options options, Recording& recording, std::vector<Game>& games) {
  auto ex = co_await asio::this_coro::executor;
  std::vector<std::shared_ptr<tcp::socket>> sockets;
  // One at a time: the server accepts one connection per pass anyway.
  for (auto& game : games) {
    auto connection = co_await connect_game(options.port);
    if (!connection) {
      std::cout << "connect failed after " << sockets.size() << " clients" << std::endl;
      co_return 1;
    }
    sockets.push_back(connection->socket);
    asio::co_spawn(ex, read_texts(connection->socket, std::move(connection->already_read), recording, game),
                   asio::detached);
  }
  std::cout << "connected " << sockets.size() << std::endl;

  co_await sleep_for(options.warmup_seconds);
  recording.window_start = WallClock::now();
  std::cout << "window start" << std::endl;
  co_await sleep_for(options.seconds);
  std::cout << "window end" << std::endl;
  co_await sleep_for(options.tail_seconds);
  recording.on = false;

  write_arrivals(options.out, games, recording.window_start);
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
  app.add_option("--tail-seconds", options.tail_seconds, "reading after the window closes")
      ->check(CLI::Range(0.0, 10.0));
  app.add_option("--out", options.out, "file for the arrivals")->required();
  CLI11_PARSE(app, argc, argv);

  Recording recording;
  std::vector<Game> games(static_cast<std::size_t>(options.clients));
  asio::io_context io;
  int status = 2;
  asio::co_spawn(io, run(options, recording, games), [&](std::exception_ptr thrown, int result) {
    status = thrown ? 3 : result;
    io.stop();
  });
  // A server that stops answering must not keep the benchmark waiting.
  const auto limit = options.warmup_seconds + options.seconds + options.tail_seconds + 60.0;
  asio::steady_timer deadline(io, std::chrono::duration_cast<asio::steady_timer::duration>(
                                      std::chrono::duration<double>(limit)));
  deadline.async_wait([&](boost::system::error_code error) {
    if (error) return;
    std::cout << "deadline passed" << std::endl;
    io.stop();
  });
  io.run();
  return status;
}
