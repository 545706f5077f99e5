#pragma once
// The connection under the game's WebSocket. It sends the first HTTP response
// (the 101 that opens the WebSocket, or a refusal) without a "Server" field:
// the WebSocket layer always adds one naming itself, and the game is told
// nothing about the bridge's insides. Everything after that response passes
// straight through. It also notes when the game last sent anything and since
// when a frame of it is unfinished, for the session's liveness checks.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/compose.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include "runtime/asio.hpp"

namespace spokewire {

// The response head (status line and fields) without its Server fields.
std::string without_server_field(std::string_view head);

class NoServerHeaderStream {
 public:
  using next_layer_type = boost::beast::tcp_stream;
  using executor_type = next_layer_type::executor_type;

  explicit NoServerHeaderStream(boost::asio::ip::tcp::socket socket) : next_(std::move(socket)) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }
  next_layer_type& next_layer() noexcept { return next_; }
  const next_layer_type& next_layer() const noexcept { return next_; }
  boost::asio::ip::tcp::socket& socket() noexcept { return next_.socket(); }
  void close() { next_.close(); }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        ReadSome<MutableBuffers>{this, buffers}, token, next_);
  }

  // When the game last sent anything, a pong included.
  rt::Clock::time_point heard_at() const { return heard_at_; }
  // Since when bytes of a frame have arrived that is not complete yet.
  std::optional<rt::Clock::time_point> unfinished_since() const { return unfinished_since_; }
  // A whole frame has arrived (a message, or a ping, pong or close).
  void frame_finished() { unfinished_since_.reset(); }

  // Once the head is out, a write goes straight to the connection: the
  // telemetry path to every game pays nothing for the filter.
  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const ConstBuffers& buffers) {
          if (head_sent_) {
            next_.async_write_some(buffers, std::move(handler));
          } else {
            boost::asio::async_compose<decltype(handler), void(boost::system::error_code, std::size_t)>(
                WriteSome<ConstBuffers>{this, buffers}, handler, next_);
          }
        },
        token, buffers);
  }

 private:
  static constexpr std::string_view head_end = "\r\n\r\n";

  template <class MutableBuffers>
  struct ReadSome {
    NoServerHeaderStream* stream;
    MutableBuffers buffers;
    bool started = false;

    template <class Self>
    void operator()(Self& self, boost::system::error_code error = {}, std::size_t read = 0) {
      if (!started) {
        started = true;
        stream->next_.async_read_some(buffers, std::move(self));
        return;
      }
      if (read > 0) {
        stream->heard_at_ = rt::Clock::now();
        if (!stream->unfinished_since_) stream->unfinished_since_ = stream->heard_at_;
      }
      self.complete(error, read);
    }
  };

  // Until the first response head is complete its bytes are held back; then
  // the head goes out without Server fields, together with what followed it.
  template <class ConstBuffers>
  struct WriteSome {
    NoServerHeaderStream* stream;
    ConstBuffers buffers;
    std::size_t taken = 0;
    std::unique_ptr<std::string> filtered{};
    enum class Step { start, held_back, written } step = Step::start;

    template <class Self>
    void operator()(Self& self, boost::system::error_code error = {}, std::size_t written = 0) {
      switch (step) {
        case Step::start:
          taken = boost::asio::buffer_size(buffers);
          stream->held_ += boost::beast::buffers_to_string(buffers);
          if (const auto end = stream->held_.find(head_end); end != std::string::npos) {
            stream->head_sent_ = true;
            const auto body_start = end + head_end.size();
            filtered = std::make_unique<std::string>(without_server_field(stream->held_.substr(0, body_start)) +
                                                     stream->held_.substr(body_start));
            stream->held_.clear();
            step = Step::written;
            boost::asio::async_write(stream->next_, boost::asio::buffer(*filtered), std::move(self));
            return;
          }
          step = Step::held_back;
          boost::asio::post(stream->next_.get_executor(), std::move(self));
          return;
        case Step::held_back: self.complete({}, taken); return;
        case Step::written: self.complete(error, filtered && !error ? taken : written); return;
      }
    }
  };

  next_layer_type next_;
  bool head_sent_ = false;
  std::string held_;
  rt::Clock::time_point heard_at_ = rt::Clock::now();
  std::optional<rt::Clock::time_point> unfinished_since_;
};

// What the WebSocket layer needs to close the connection.
inline void teardown(boost::beast::role_type role, NoServerHeaderStream& stream, boost::system::error_code& error) {
  using boost::beast::websocket::teardown;
  teardown(role, stream.next_layer(), error);
}

template <class Handler>
void async_teardown(boost::beast::role_type role, NoServerHeaderStream& stream, Handler&& handler) {
  using boost::beast::websocket::async_teardown;
  async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

}  // namespace spokewire
