#include "spokewire/server/session.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "runtime/excerpt.hpp"
#include "runtime/limits.hpp"
#include "runtime/log.hpp"
#include "runtime/queue.hpp"
#include "runtime/next_ready.hpp"
#include "runtime/task.hpp"
#include "spokewire/server/dispatch.hpp"
#include "spokewire/server/game_socket.hpp"
#include "spokewire/server/game_writer.hpp"
#include "spokewire/server/status_page/serve_page.hpp"

// The WebSocket's handshake and reading live in this file and its writing in
// game_writer.cpp: Boost.Beast is slow to compile, so dispatch, the origin
// rule and the scan task are kept apart, and the two halves build side by side.

namespace spokewire {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using WebSocket = GameSocket;
using Request = http::request<http::string_body>;

constexpr std::size_t reply_capacity = 16;

// What the reader hands to the session's loop.
struct FromGame {
  enum class Kind { text, ignored, end };
  Kind kind;
  std::string text;
};

// The first Origin header that the rule refuses.
std::optional<std::string> foreign_origin(const Request& request, const OriginRule& origins) {
  // Every field is looked at: repeated headers need not be adjacent.
  for (const auto& field : request) {
    if (field.name() == http::field::origin && !origins.allows(field.value())) return std::string(field.value());
  }
  return std::nullopt;
}

rt::Task<void> refuse(WebSocket& ws, const Request& request) {
  http::response<http::string_body> response{http::status::forbidden, request.version()};
  response.set(http::field::content_type, "text/plain");
  response.body() = "origin not allowed\n";
  response.keep_alive(false);
  response.prepare_payload();
  co_await http::async_write(ws.next_layer(), response, rt::use_nothrow);
  boost::system::error_code ignored;
  ws.next_layer().socket().shutdown(tcp::socket::shutdown_send, ignored);
}

rt::Error handshake_error(const boost::system::error_code& error) {
  return rt::Error(error == beast::error::timeout ? std::string("timed out") : error.message());
}

// A connection carries a game's WebSocket or one plain HTTP request for the status page.
enum class Opened { game, page };

// The server side of the opening handshake. The request is read here, not by
// the WebSocket layer, so that browser pages from elsewhere can be refused.
rt::Task<rt::Result<Opened>> accept_game(WebSocket& ws, const HandshakeRules& rules,
                                         HandshakeLimiter::Ticket& waiting) {
  const auto& origins = rules.origins;
  beast::flat_buffer buffer;
  Request request;
  auto [read_error, read_size] = co_await http::async_read(ws.next_layer(), buffer, request, rt::use_nothrow);
  if (read_error) co_return handshake_error(read_error);
  waiting.request_received();
  if (!websocket::is_upgrade(request)) {
    // Written below the Server-field filter: the page names no server itself.
    if (rules.report && is_report_target(request.target())) {
      co_await serve_report(ws.next_layer().next_layer(), request, rules.report);
    } else {
      co_await status_page::serve_page(ws.next_layer().next_layer(), request);
    }
    co_return Opened::page;
  }
  if (auto origin = foreign_origin(request, origins)) {
    co_await refuse(ws, request);
    co_return rt::Error("origin " + rt::excerpt(*origin) + " not allowed");
  }
  // An upgrade that is not valid is answered and reported by the layer itself.
  auto [accept_error] = co_await ws.async_accept(request, rt::use_nothrow);
  if (accept_error) co_return handshake_error(accept_error);
  co_return Opened::game;
}

FromGame classify(const boost::system::error_code& error, const WebSocket& ws, const beast::flat_buffer& buffer) {
  // A close message and a broken connection end the session alike.
  if (error) return {FromGame::Kind::end, {}};
  // Pings and pongs are answered inside the layer and never surface here.
  if (!ws.got_text()) return {FromGame::Kind::ignored, {}};
  return {FromGame::Kind::text, beast::buffers_to_string(buffer.data())};
}

// The connection's one reader. It hands over one message at a time and waits
// for it to be taken, so the game's further messages stay in the connection
// while one is handled. Its read is never cancelled: it ends when the
// session closes the connection or the game's side ends.
rt::Task<void> read_messages(std::shared_ptr<WebSocket> ws, rt::QueueSender<FromGame> to_session) {
  beast::flat_buffer buffer;
  for (;;) {
    auto [error, size] = co_await ws->async_read(buffer, rt::use_nothrow);
    auto event = classify(error, *ws, buffer);
    buffer.clear();
    const bool last = event.kind == FromGame::Kind::end;
    if (co_await to_session.send(std::move(event)) != rt::SendStatus::sent || last) co_return;
  }
}

// Gives false when the session must end.
rt::Task<bool> take_from_game(rt::QueueReceiver<FromGame>& from_game, SessionContext& context) {
  auto event = from_game.try_receive();
  if (!event) co_return !from_game.closed();
  if (event->kind == FromGame::Kind::end) co_return false;
  if (event->kind == FromGame::Kind::text) co_await dispatch(std::move(event->text), context);
  co_return true;
}

// The session's task reads and dispatches the game's messages; its writer
// sends everything that goes to the game. Either side's end ends both.
rt::Task<void> run_session(std::shared_ptr<WebSocket> ws, GameBroadcastReceiver broadcast, SharedState state,
                           std::shared_ptr<SharedScan> scans) {
  auto ex = co_await asio::this_coro::executor;
  ws->text(true);
  // One frame per text: naive game-side clients mishandle fragments.
  ws->auto_fragment(false);
  // A longer message closes the connection with 1009 as soon as its frame header says so.
  ws->read_message_max(rt::limits::message_bytes);
  auto [reply_sender, replies] = rt::make_queue<std::string>(reply_capacity);
  auto [from_game_sender, from_game] = rt::make_queue<FromGame>(1);
  rt::detach(ex, read_messages(ws, std::move(from_game_sender)));
  auto writer = std::make_shared<GameWriter>(ws, std::move(broadcast), std::move(replies), ex);
  auto trace = (co_await state->lock())->trace;
  SessionContext context{std::move(state), std::move(reply_sender), std::move(scans)};
  context.trace = trace;
  if (trace) trace->record("game_connect");
  context.watch_log = [&writer = *writer] { writer.watch_log(); };
  context.watch_state = [&writer = *writer](rt::WatchReceiver<StateText> feed) { writer.watch_state(std::move(feed)); };

  rt::Waker waker(ex);
  for (;;) {
    const auto source = co_await rt::next_ready(waker, from_game, writer->ended());
    if (source == 1) break;
    if (!co_await take_from_game(from_game, context)) break;
  }
  if (trace) trace->record("game_disconnect");
  // Ends the reader's pending read and any write; each lets go of the stream once it completes.
  ws->next_layer().close();
}

}  // namespace

rt::Task<void> client(tcp::socket connection, SharedState state, GameBroadcastReceiver broadcast,
                      std::shared_ptr<SharedScan> scans, std::shared_ptr<const HandshakeRules> rules) {
  auto ws = std::make_shared<WebSocket>(std::move(connection));
  auto& stream = ws->next_layer().next_layer();
  {
    // The stream closes the connection once the deadline passes, whatever step the handshake is at.
    stream.expires_after(rules->deadline);
    auto waiting = rules->waiting->admit([weak = std::weak_ptr<WebSocket>(ws)] {
      if (auto ws = weak.lock()) ws->next_layer().close();
    });
    auto opened = co_await accept_game(*ws, *rules, waiting);
    if (!opened) {
      const auto why = waiting.closed_by_limiter() ? std::string("timed out") : opened.error().message();
      rules->failures->report(ws->get_executor(), why);
      co_return;
    }
    if (opened.value() == Opened::page) co_return;
  }
  // An established game has no deadline.
  stream.expires_never();
  co_await run_session(std::move(ws), std::move(broadcast), std::move(state), std::move(scans));
  rt::log::info(rt::log::spokewire, "client disconnected");
}

}  // namespace spokewire
