#include "spokewire/server/dispatch.hpp"

#include <string_view>
#include <utility>
#include <variant>

#include "runtime/log.hpp"
#include "spokewire/bridge/state_report.hpp"
#include "spokewire/protocol/client_msg.hpp"
#include "spokewire/protocol/outbound.hpp"
#include "spokewire/protocol/rider_weight.hpp"

namespace spokewire {
namespace {

// The session's loop is the queue's only reader and it is waiting for this
// message to be handled, so waiting for room here would wait for ever: a
// reply that finds the queue full is dropped instead.
// An error for the sending game only, traced like everything it is sent.
void reply_error(rt::Executor ex, SessionContext& session, std::string_view what, const std::string& message,
                 const std::string& description) {
  auto reply = error_text(message);
  if (session.trace) session.trace->record("game_out", {{"text", reply}});
  if (session.replies.try_send(std::move(reply))) return;
  session.log->warn(std::move(ex), std::string(what) + " reply dropped: outbound queue full", {{"error", description}});
}

// A weight no rider has goes nowhere; the game hears which one is kept.
rt::Task<void> set_rider_weight(SessionContext& session, float kg) {
  {
    auto locked = co_await session.state->lock();
    if (auto error = rider_weight_error(kg, locked->weight)) {
      reply_error(co_await rt::asio::this_coro::executor, session, "rider weight", *error, *error);
      co_return;
    }
  }
  co_await send_to_trainer(session.state, trainer::SetWeight{kg});
}

// A game's message is at most a few hundred bytes; a longer one keeps its
// start, so a hostile game cannot flush the devices' history from the ring.
constexpr std::size_t traced_text_bytes = 1024;

void record_game_in(central::trace::Recorder& trace, const std::string& text, bool own_page) {
  nlohmann::json fields{{"text", text.substr(0, traced_text_bytes)}};
  if (text.size() > traced_text_bytes) fields["bytes"] = text.size();
  if (own_page) fields["page"] = true;
  trace.record("game_in", std::move(fields));
}

rt::Task<void> begin_scan(SessionContext& session) {
  if (!session.scan_replies) {
    auto ex = co_await rt::asio::this_coro::executor;
    session.scan_replies = std::make_shared<ScanReplies>(std::move(ex), session.replies);
  }
  auto running = (co_await session.state->lock())->scans.token();
  session.scans->ask(session.scan_replies, std::move(running));
}

rt::Task<void> watch_log(SessionContext& session) {
  if (session.watch_log) session.watch_log();
  co_return;
}

// The state as it is now, not as the last telemetry tick saw it.
rt::Task<void> watch_state(SessionContext& session) {
  auto locked = co_await session.state->lock();
  publish_state(*locked);
  if (session.watch_state) session.watch_state(locked->state_feed.subscribe());
}

// Turns each message into the one awaitable that carries it out.
struct Dispatch {
  SessionContext& session;

  rt::Task<void> operator()(const msg::Scan&) const { return begin_scan(session); }
  rt::Task<void> operator()(msg::Connect& m) const {
    return set_target(session.state, target::Device{std::move(m.id)});
  }
  rt::Task<void> operator()(const msg::ConnectSim&) const { return set_target(session.state, target::Sim{}); }
  rt::Task<void> operator()(const msg::Disconnect&) const { return set_target(session.state, target::None{}); }
  rt::Task<void> operator()(msg::Sensors& m) const {
    return choose_sources(session.state,
                          Sources{std::move(m.power), std::move(m.cadence), std::move(m.heart_rate)});
  }
  rt::Task<void> operator()(const msg::Sim& m) const {
    return send_to_trainer(session.state, trainer::SetMode{trainer::Sim{m.grade}});
  }
  rt::Task<void> operator()(const msg::Erg& m) const {
    return send_to_trainer(session.state, trainer::SetMode{trainer::Erg{m.watts}});
  }
  rt::Task<void> operator()(const msg::Rider& m) const { return set_rider_weight(session, m.weight); }
  rt::Task<void> operator()(const msg::SimPower& m) const { return set_sim_power(session.state, m.watts); }
  rt::Task<void> operator()(const msg::WatchLog&) const { return watch_log(session); }
  rt::Task<void> operator()(const msg::WatchState&) const { return watch_state(session); }
};

}  // namespace

rt::Task<void> dispatch(std::string text, SessionContext& session) {
  if (session.trace) record_game_in(*session.trace, text, session.own_page);
  auto read = read_client_msg(text);
  if (auto* bad = std::get_if<BadMessage>(&read)) {
    reply_error(co_await rt::asio::this_coro::executor, session, "bad message", "bad message: " + bad->description,
                bad->description);
    co_return;
  }
  co_await std::visit(Dispatch{session}, std::get<ClientMsg>(read));
}

}  // namespace spokewire
