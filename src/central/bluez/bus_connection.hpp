#pragma once
// The connection to the system bus, driven by the bridge's own event loop.
//
// sd-bus tells which events its socket waits for and when its next timeout
// falls due; both are waited on with Asio, and every pending request is then
// processed on the loop thread until sd-bus reports nothing left. Reply and
// signal handlers therefore run on the loop thread, between tasks. Method
// calls never block: a call is queued at once and its reply awaited.
//
// Opening the bus and adding the match rules block, so they happen on a
// thread of their own (BusOpener) before the connection is handed over here.

#include <sdbus-c++/sdbus-c++.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "central/bluez/bus_opener.hpp"
#include "central/bluez/dbus_error.hpp"
#include "runtime/asio.hpp"
#include "runtime/result.hpp"

namespace central::bluez {

// A method's reply, or the D-Bus error that came instead.
class Reply {
 public:
  explicit Reply(sdbus::MethodReply message) : message_(std::move(message)) {}
  explicit Reply(DbusError failure) : failure_(std::move(failure)) {}

  bool ok() const { return message_.has_value(); }
  sdbus::MethodReply& message() { return *message_; }
  const DbusError& failure() const { return *failure_; }
  rt::Error error() const { return failure_->error(); }

 private:
  std::optional<sdbus::MethodReply> message_;
  std::optional<DbusError> failure_;
};

class BusConnection : public std::enable_shared_from_this<BusConnection> {
 public:
  // Runs on the reply (or error) the moment it is read, before any message
  // that came after it is handled.
  using OnArrival = std::function<void(Reply&)>;

  BusConnection(rt::Executor ex, OpenedBus opened);
  ~BusConnection();
  BusConnection(const BusConnection&) = delete;
  BusConnection& operator=(const BusConnection&) = delete;

  // Told once when the connection breaks; pending calls have failed by then.
  void on_lost(std::function<void(const DbusError&)> handler) { lost_handler_ = std::move(handler); }
  // From here on the event loop drives the connection.
  void start();

  bool alive() const { return alive_; }

  // Calls `method` of `interface` on BlueZ's object at `path`. The message is
  // built before this returns, so the arguments may be temporaries.
  template <class... Args>
  rt::Task<Reply> call(const std::string& path, const char* interface, const char* method,
                       std::chrono::milliseconds timeout, const Args&... args) {
    return call_in_order(OnArrival{}, path, interface, method, timeout, args...);
  }

  // Like call(), with `on_arrival` applied to the reply in message order: a
  // snapshot applied there is never overwritten by signals sent before it,
  // nor does it overwrite those sent after it.
  template <class... Args>
  rt::Task<Reply> call_in_order(OnArrival on_arrival, const std::string& path, const char* interface,
                                const char* method, std::chrono::milliseconds timeout, const Args&... args) {
    if (!alive_) return fail(closed());
    try {
      auto& target = proxy(path);
      auto message = target.createMethodCall(interface, method);
      if constexpr (sizeof...(Args) > 0) (message << ... << args);
      return send(shared_from_this(), &target, std::move(message), timeout, std::move(on_arrival));
    } catch (const sdbus::Error& e) {
      auto failure = from_sdbus(e);
      return fail(std::move(failure));
    }
  }

 private:
  static rt::Task<Reply> send(std::shared_ptr<BusConnection> self, sdbus::IProxy* target, sdbus::MethodCall message,
                              std::chrono::milliseconds timeout, OnArrival on_arrival);
  static rt::Task<Reply> fail(DbusError failure);
  static DbusError closed();

  sdbus::IProxy& proxy(const std::string& path);
  void schedule_pump();
  void pump();
  void arm(const sdbus::IConnection::PollData& poll);
  void lose(const DbusError& why);

  rt::Executor executor_;
  std::unique_ptr<sdbus::IConnection> connection_;
  std::vector<sdbus::Slot> matches_;
  // One proxy per object called, kept while the connection lives: a proxy
  // owns the replies still pending on it.
  std::map<std::string, std::unique_ptr<sdbus::IProxy>> proxies_;
  rt::asio::posix::stream_descriptor socket_;
  rt::asio::steady_timer timeout_;
  std::function<void(const DbusError&)> lost_handler_;
  bool alive_ = true;
  bool started_ = false;
  bool pump_scheduled_ = false;
  bool read_armed_ = false;
  bool write_armed_ = false;
};

}  // namespace central::bluez
