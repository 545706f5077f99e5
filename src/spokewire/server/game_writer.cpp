#include "spokewire/server/game_writer.hpp"

#include <utility>
#include <variant>

#include <boost/asio/bind_allocator.hpp>
#include <boost/beast/websocket.hpp>

#include "runtime/log.hpp"
#include "runtime/next_ready.hpp"
#include "runtime/task.hpp"
#include "spokewire/protocol/outbound.hpp"

namespace spokewire {

GameWriter::GameWriter(std::shared_ptr<GameSocket> ws, GameBroadcastReceiver broadcast,
                       rt::QueueReceiver<std::string> replies, rt::Executor ex)
    : ws_(std::move(ws)),
      broadcast_(std::move(broadcast)),
      replies_(std::move(replies)),
      // The broadcast notifies as its last step and write_next() only reads
      // from it and starts a write, so a new text goes out at once, as in a
      // plain loop over the games; the queue and the log are answered later.
      telemetry_call_(ex, rt::Callback::Calling::at_once, [this] { write_next(); },
                      [this](std::exception_ptr error) { fail(error); }),
      others_call_(
          ex, rt::Callback::Calling::posted,
          [this] {
            others_may_be_ready_ = true;
            write_next();
          },
          [this](std::exception_ptr error) { fail(error); }) {
  broadcast_.set_waker(telemetry_call_);
  replies_.set_waker(others_call_);
  log_.set_waker(others_call_);
  state_.set_waker(others_call_);
  others_call_.notify();  // texts may already wait
}

void GameWriter::watch_log() {
  log_.start();
  others_call_.notify();
}

void GameWriter::watch_state(rt::WatchReceiver<StateText> feed) {
  state_.start(std::move(feed));
  others_call_.notify();
}

void GameWriter::ping() {
  ping_wanted_ = true;
  write_next();
}

void GameWriter::write_next() {
  if (writing_ || ended_.is_set()) return;
  if (ping_wanted_) return send_ping();
  if (auto text = next_text()) write(std::move(text));
}

GameWriter::Text GameWriter::next_text() {
  if (!others_may_be_ready_) return from_broadcast();
  const auto source = rt::first_ready(broadcast_, replies_, log_, state_);
  if (!source) {
    others_may_be_ready_ = false;
    return {};
  }
  switch (*source) {
    case 0: return from_broadcast();
    case 1: return from_replies();
    case 2: return from_log();
    default: return from_state();
  }
}

GameWriter::Text GameWriter::from_broadcast() {
  for (;;) {
    auto event = broadcast_.try_receive();
    if (!event) return {};
    if (auto* text = std::get_if<Text>(&*event)) return std::move(*text);
    // The broadcast has ended: so has the game's session.
    if (std::holds_alternative<rt::Closed>(*event)) {
      ended_.set();
      return {};
    }
    // A game that fell behind simply misses the oldest texts.
  }
}

GameWriter::Text GameWriter::from_replies() {
  auto text = replies_.try_receive();
  if (!text) return {};
  return std::make_shared<const std::string>(std::move(*text));
}

GameWriter::Text GameWriter::from_log() {
  auto line = log_.try_receive();
  if (!line) return {};
  return std::make_shared<const std::string>(log_text({line->time, line->level, line->target, line->message}));
}

GameWriter::Text GameWriter::from_state() { return state_.try_receive(); }

std::optional<rt::Clock::time_point> GameWriter::writing_since() const {
  if (!writing_) return std::nullopt;
  return write_started_;
}

void GameWriter::write(Text text) {
  writing_ = true;
  write_started_ = rt::Clock::now();
  const auto bytes = boost::asio::buffer(*text);
  auto done = [self = shared_from_this(), text = std::move(text)](boost::system::error_code error, std::size_t) {
    self->written(static_cast<bool>(error));
  };
  ws_->async_write(bytes, boost::asio::bind_allocator(rt::HandlerAllocator<void>(write_memory_), std::move(done)));
}

void GameWriter::send_ping() {
  ping_wanted_ = false;
  writing_ = true;
  write_started_ = rt::Clock::now();
  auto done = [self = shared_from_this()](boost::system::error_code error) { self->written(static_cast<bool>(error)); };
  ws_->async_ping({}, boost::asio::bind_allocator(rt::HandlerAllocator<void>(write_memory_), std::move(done)));
}

void GameWriter::written(bool failed) {
  writing_ = false;
  if (failed) {
    ended_.set();
    return;
  }
  write_next();
}

// Ends this game alone: the other games' writes go on.
void GameWriter::fail(std::exception_ptr error) {
  rt::log::error(rt::log::spokewire, "writing to the game failed: " + rt::describe(error));
  ended_.set();
}

}  // namespace spokewire
