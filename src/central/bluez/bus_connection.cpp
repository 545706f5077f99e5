#include "central/bluez/bus_connection.hpp"

#include <poll.h>

#include <cstdint>
#include <limits>

#include "central/bluez/bluez_names.hpp"
#include "runtime/parked.hpp"

namespace central::bluez {
namespace {

// A reply handed from sd-bus's handler to the task awaiting it.
struct PendingReply {
  explicit PendingReply(rt::Executor ex) : parked(std::move(ex)) {}
  rt::detail::Parked<bool> parked;
  std::optional<Reply> reply;
};

std::uint64_t microseconds(std::chrono::milliseconds d) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
}

}  // namespace

BusConnection::BusConnection(rt::Executor ex, OpenedBus opened)
    : executor_(ex),
      connection_(std::move(opened.connection)),
      matches_(std::move(opened.matches)),
      socket_(ex),
      timeout_(ex) {}

BusConnection::~BusConnection() {
  // The socket belongs to sd-bus, which closes it with the connection.
  if (socket_.is_open()) (void)socket_.release();
}

void BusConnection::start() {
  if (started_ || !alive_) return;
  started_ = true;
  try {
    socket_.assign(connection_->getEventLoopPollData().fd);
  } catch (const sdbus::Error& e) {
    lose(from_sdbus(e));
    return;
  } catch (const boost::system::system_error& e) {
    lose(DbusError{"org.freedesktop.DBus.Error.Failed", e.what()});
    return;
  }
  // Messages read while the match rules were added wait inside sd-bus.
  schedule_pump();
}

sdbus::IProxy& BusConnection::proxy(const std::string& path) {
  auto& slot = proxies_[path];
  if (!slot) slot = sdbus::createProxy(*connection_, names::service, path);
  return *slot;
}

rt::Task<Reply> BusConnection::send(std::shared_ptr<BusConnection> self, sdbus::IProxy* target,
                                    sdbus::MethodCall message, std::chrono::milliseconds timeout,
                                    OnArrival on_arrival) {
  auto pending = std::make_shared<PendingReply>(co_await rt::asio::this_coro::executor);
  try {
    (void)target->callMethod(
        message,
        [pending, on_arrival = std::move(on_arrival)](sdbus::MethodReply& reply, const sdbus::Error* error) {
          pending->reply = error ? Reply(from_sdbus(*error)) : Reply(reply);
          if (on_arrival) on_arrival(*pending->reply);
          pending->parked.resolve(true);
        },
        microseconds(timeout));
  } catch (const sdbus::Error& e) {
    co_return Reply(from_sdbus(e));
  }
  // The call may have changed the events sd-bus waits for and its next timeout.
  self->schedule_pump();
  co_await pending->parked.wait();
  co_return std::move(*pending->reply);
}

rt::Task<Reply> BusConnection::fail(DbusError failure) { co_return Reply(std::move(failure)); }

DbusError BusConnection::closed() {
  return DbusError{"org.freedesktop.DBus.Error.Disconnected", "the system bus connection is closed"};
}

void BusConnection::schedule_pump() {
  if (pump_scheduled_ || !alive_ || !started_) return;
  pump_scheduled_ = true;
  rt::asio::post(executor_, [weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      self->pump_scheduled_ = false;
      self->pump();
    }
  });
}

void BusConnection::pump() {
  if (!alive_) return;
  try {
    while (connection_->processPendingRequest()) {
    }
    arm(connection_->getEventLoopPollData());
  } catch (const sdbus::Error& e) {
    lose(from_sdbus(e));
  }
}

// Every wait ends in pump(), which drains sd-bus and arms the waits again, so
// no readiness is missed between a drain and the next wait.
void BusConnection::arm(const sdbus::IConnection::PollData& poll) {
  auto weak = weak_from_this();
  if (!read_armed_) {
    read_armed_ = true;
    socket_.async_wait(rt::asio::posix::stream_descriptor::wait_read, [weak](boost::system::error_code ec) {
      auto self = weak.lock();
      if (!self) return;
      self->read_armed_ = false;
      if (!ec) self->pump();
    });
  }
  if ((poll.events & POLLOUT) && !write_armed_) {
    write_armed_ = true;
    socket_.async_wait(rt::asio::posix::stream_descriptor::wait_write, [weak](boost::system::error_code ec) {
      auto self = weak.lock();
      if (!self) return;
      self->write_armed_ = false;
      if (!ec) self->pump();
    });
  }
  if (poll.timeout_usec == std::numeric_limits<std::uint64_t>::max()) {
    timeout_.cancel();
    return;
  }
  // sd-bus gives an absolute CLOCK_MONOTONIC time, the steady clock's own.
  timeout_.expires_at(rt::Clock::time_point(std::chrono::microseconds(poll.timeout_usec)));
  timeout_.async_wait([weak](boost::system::error_code ec) {
    if (ec) return;  // replaced by a later arm()
    if (auto self = weak.lock()) self->pump();
  });
}

void BusConnection::lose(const DbusError& why) {
  if (!alive_) return;
  alive_ = false;
  boost::system::error_code ignored;
  socket_.cancel(ignored);
  timeout_.cancel();
  if (lost_handler_) lost_handler_(why);
}

}  // namespace central::bluez
