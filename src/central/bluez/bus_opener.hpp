#pragma once
// Opening the system bus without holding up the event loop. sd-bus connects
// and authenticates synchronously, and a bus that accepts the connection but
// never answers keeps it waiting for 90 s; sdbus-c++ 1.x also adds match rules
// only synchronously. Both therefore run on a thread of their own, which hands
// the finished connection to the loop and ends. Signals are only dispatched
// once the loop drives the connection, so none is handled on that thread.

#include <sdbus-c++/sdbus-c++.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "runtime/asio.hpp"
#include "runtime/result.hpp"

namespace central::bluez {

struct OpenedBus {
  std::unique_ptr<sdbus::IConnection> connection;
  std::vector<sdbus::Slot> matches;
};

struct Match {
  std::string rule;
  std::function<void(sdbus::Message&)> handler;
};

class BusOpener {
 public:
  using Done = std::function<void(rt::Result<OpenedBus>)>;
  // Runs `work` on a thread of its own; throws std::system_error when no thread can be had.
  using StartThread = std::function<void(std::function<void()> work)>;
  static void detached_thread(std::function<void()> work);

  // Opens the system bus (DBUS_SYSTEM_BUS_ADDRESS when set) and adds
  // `matches`; `done` then runs on the loop behind `ex`, unless abandoned.
  // An error, and no call of `done`, when the thread cannot start: nothing is
  // opening then, and a later try may start one.
  static rt::Result<std::shared_ptr<BusOpener>> start(rt::Executor ex, std::vector<Match> matches, Done done,
                                                      const StartThread& start_thread = detached_thread);

  // After this `done` is never called; a connection still opening is closed
  // by its thread.
  void abandon();

 private:
  std::mutex mutex_;
  bool abandoned_ = false;
};

}  // namespace central::bluez
