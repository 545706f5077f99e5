#include "spokewire/server/session.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
#include "spokewire/server/liveness.hpp"
#include "spokewire/server/status_page/page_response.hpp"
#include "spokewire/server/status_page/serve_page.hpp"

// The WebSocket's handshake and reading live in this file and its writing in
// game_writer.cpp: Boost.Beast is slow to compile, so dispatch, the origin
// rule and the shared scan are kept apart, and the two halves build side by side.

namespace spokewire {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using WebSocket = GameSocket;
using Request = http::request<http::string_body>;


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

// A connection carries a game's WebSocket, the bridge's own status page's
// WebSocket, or one plain HTTP request for the status page.
enum class Opened { game, own_page, page };

// The page this bridge served sends its own address as its Origin; the
// doctor tells it apart from a game.
bool from_own_page(const Request& request, std::uint16_t port) {
  if (request.count(http::field::origin) != 1 || request.count(http::field::host) != 1) return false;
  const auto origin = request[http::field::origin];
  const auto host = request[http::field::host];
  return status_page::from_this_machine({std::string_view(host.data(), host.size()), port,
                                         std::string_view(origin.data(), origin.size()), std::nullopt});
}

// The server side of the opening handshake. The request is read here, not by
// the WebSocket layer, so that browser pages from elsewhere can be refused.
rt::Task<rt::Result<Opened>> accept_game(WebSocket& ws, const HandshakeRules& rules,
                                         HandshakeLimiter::Ticket& waiting) {
  const auto& origins = rules.origins;
  beast::flat_buffer buffer;
  http::request_parser<http::string_body> parser;
  parser.header_limit(rt::limits::request_head_bytes);
  parser.body_limit(rt::limits::request_body_bytes);
  auto [read_error, read_size] = co_await http::async_read(ws.next_layer(), buffer, parser, rt::use_nothrow);
  if (read_error) co_return handshake_error(read_error);
  waiting.request_received();
  Request request = parser.release();
  if (!websocket::is_upgrade(request)) {
    // Written below the Server-field filter: the page names no server itself.
    const auto target = request.target();
    const auto document = document_at(std::string_view(target.data(), target.size()));
    if (document && rules.documents[*document]) {
      co_await serve_document(ws.next_layer().next_layer(), request, *document, rules.documents[*document]);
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
  boost::system::error_code ignored;
  co_return from_own_page(request, ws.next_layer().next_layer().socket().local_endpoint(ignored).port()) ? Opened::own_page
                                                                                                          : Opened::game;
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
    ws->next_layer().frame_finished();
    auto event = classify(error, *ws, buffer);
    buffer.clear();
    const bool last = event.kind == FromGame::Kind::end;
    if (co_await to_session.send(std::move(event)) != rt::SendStatus::sent || last) co_return;
  }
}

// Gives false when the session must end.
rt::Task<bool> take_from_game(rt::QueueReceiver<FromGame>& from_game, SessionContext& context,
                              EstablishedGames::Entry& registered) {
  auto event = from_game.try_receive();
  if (!event) co_return !from_game.closed();
  if (event->kind == FromGame::Kind::end) co_return false;
  if (event->kind == FromGame::Kind::text) {
    registered.heard(rt::Clock::now());
    co_await dispatch(std::move(event->text), context);
  }
  co_return true;
}

std::string_view liveness_text(Liveness verdict) {
  switch (verdict) {
    case Liveness::silent: return "silent";
    case Liveness::frame_unfinished: return "unfinished frame";
    case Liveness::writer_stalled: return "not reading";
    case Liveness::answering: break;
  }
  return "answering";
}

LivenessReading read_liveness(const WebSocket& ws, const GameWriter& writer) {
  return {ws.next_layer().heard_at(), ws.next_layer().unfinished_since(), writer.writing_since()};
}

// The game is gone in all but its socket: what it still holds is let go of.
// A close frame goes out only where the writer can still send one.
rt::Task<void> close_unanswering(std::shared_ptr<WebSocket> ws, GameWriter& writer, Liveness verdict,
                                 const std::string& peer, RepeatLog& log) {
  log.warn(ws->get_executor(), "game stopped answering: closed",
           {{"peer", peer}, {"why", std::string(liveness_text(verdict))}});
  const bool can_send = !writer.writing_since();
  writer.stop();
  if (can_send) {
    ws->next_layer().next_layer().expires_after(rt::limits::game_close_grace);
    co_await ws->async_close(websocket::close_code::policy_error, rt::use_nothrow);
  }
  ws->next_layer().close();
}

// Pings the game every interval and closes it once it stops answering; ends with the session.
rt::Task<void> watch_liveness(std::shared_ptr<WebSocket> ws, std::shared_ptr<GameWriter> writer,
                              std::shared_ptr<rt::Event> session_over, std::string peer,
                              std::shared_ptr<RepeatLog> log) {
  auto ping_at = next_ping(rt::Clock::now());
  while (!session_over->is_set()) {
    const auto now = rt::Clock::now();
    const auto reading = read_liveness(*ws, *writer);
    if (const auto verdict = judge(reading, now); verdict != Liveness::answering) {
      co_await close_unanswering(ws, *writer, verdict, peer, *log);
      co_return;
    }
    auto wake_at = std::min(ping_at, next_judgement(reading));
    if (now >= ping_at) {
      writer->ping();
      wake_at = look_after_ping(ping_at, reading);
      ping_at = next_ping(now);
    }
    co_await session_over->wait_until(wake_at);
  }
}

// The session's task reads and dispatches the game's messages; its writer
// sends everything that goes to the game. Either side's end ends both.
rt::Task<void> run_session(std::shared_ptr<WebSocket> ws, GameBroadcastReceiver broadcast, SharedState state,
                           std::shared_ptr<SharedScan> scans, EstablishedGames::Entry& registered,
                           std::string peer, std::shared_ptr<RepeatLog> log, bool own_page) {
  auto ex = co_await asio::this_coro::executor;
  ws->text(true);
  // One frame per text: naive game-side clients mishandle fragments.
  ws->auto_fragment(false);
  // A longer message closes the connection with 1009 as soon as its frame header says so.
  ws->read_message_max(rt::limits::message_bytes);
  // A ping, pong or close is a whole frame too: the game answering pings is not stuck in a frame.
  ws->control_callback([&stream = ws->next_layer()](websocket::frame_type, beast::string_view) {
    stream.frame_finished();
  });
  ws->next_layer().frame_finished();  // the handshake's request is not a frame
  auto [reply_sender, replies] = rt::make_queue<std::string>(rt::limits::replies_waiting);
  auto [from_game_sender, from_game] = rt::make_queue<FromGame>(rt::limits::game_messages_waiting);
  rt::detach(ex, read_messages(ws, std::move(from_game_sender)));
  auto writer = std::make_shared<GameWriter>(ws, std::move(broadcast), std::move(replies), ex);
  auto trace = (co_await state->lock())->trace;
  auto session_over = std::make_shared<rt::Event>();
  rt::detach(ex, watch_liveness(ws, writer, session_over, std::move(peer), log));
  SessionContext context{std::move(state), std::move(reply_sender), std::move(scans)};
  context.log = std::move(log);
  context.trace = trace;
  context.own_page = own_page;
  const auto who = own_page ? nlohmann::json{{"page", true}} : nlohmann::json::object();
  if (trace) trace->record("game_connect", who);
  context.watch_log = [&writer = *writer] { writer.watch_log(); };
  context.watch_state = [&writer = *writer](rt::WatchReceiver<StateText> feed) { writer.watch_state(std::move(feed)); };

  rt::Waker waker(ex);
  for (;;) {
    const auto source = co_await rt::next_ready(waker, from_game, writer->ended());
    if (source == 1) break;
    if (!co_await take_from_game(from_game, context, registered)) break;
  }
  if (trace) trace->record("game_disconnect", who);
  session_over->set();
  // Ends the reader's pending read and any write; each lets go of the stream once it completes.
  ws->next_layer().close();
}

std::string peer_text(const tcp::socket& connection) {
  boost::system::error_code ec;
  const auto peer = connection.remote_endpoint(ec);
  if (ec) return "unknown";
  return peer.address().to_string() + ":" + std::to_string(peer.port());
}

// A complete request head waits in the socket, not read yet: the connection's
// task simply has not had its turn. Looked at without waiting or taking anything.
bool request_arrived(tcp::socket& socket) {
  boost::system::error_code ec;
  const auto available = socket.available(ec);
  if (ec || available == 0) return false;
  std::string head(std::min<std::size_t>(available, rt::limits::request_head_bytes), '\0');
  const auto peeked = socket.receive(asio::buffer(head), tcp::socket::message_peek, ec);
  if (ec) return false;
  return std::string_view(head.data(), peeked).find("\r\n\r\n") != std::string_view::npos;
}

}  // namespace

rt::Task<void> client(tcp::socket connection, SharedState state, GameBroadcastReceiver broadcast,
                      std::shared_ptr<SharedScan> scans, std::shared_ptr<const HandshakeRules> rules) {
  auto peer = peer_text(connection);
  auto ws = std::make_shared<WebSocket>(std::move(connection));
  auto& stream = ws->next_layer().next_layer();
  bool own_page = false;
  {
    // The stream closes the connection once the deadline passes, whatever step the handshake is at.
    stream.expires_after(rules->deadline);
    const std::weak_ptr<WebSocket> weak = ws;
    auto waiting = rules->waiting->admit(
        [weak] {
          if (auto ws = weak.lock()) ws->next_layer().close();
        },
        [weak] {
          auto ws = weak.lock();
          return ws && request_arrived(ws->next_layer().socket());
        });
    auto opened = co_await accept_game(*ws, *rules, waiting);
    if (!opened) {
      const auto why = waiting.closed_by_limiter() ? std::string("timed out") : opened.error().message();
      rules->failures->warn(ws->get_executor(), why);
      co_return;
    }
    if (opened.value() == Opened::page) co_return;
    own_page = opened.value() == Opened::own_page;
  }
  // An established game is held to the liveness checks instead.
  stream.expires_never();
  rules->log->info(ws->get_executor(), "client connected", {{"peer", peer}});
  auto registered = rules->games->add(
      [weak = std::weak_ptr<WebSocket>(ws)] {
        if (auto ws = weak.lock()) ws->next_layer().close();
      },
      rt::Clock::now());
  auto ex = ws->get_executor();
  co_await run_session(std::move(ws), std::move(broadcast), std::move(state), std::move(scans), registered,
                       std::move(peer), rules->log, own_page);
  rules->log->info(ex, "client disconnected");
}

}  // namespace spokewire
