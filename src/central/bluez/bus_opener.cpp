#include "central/bluez/bus_opener.hpp"

#include <chrono>
#include <exception>
#include <thread>

#include "central/bluez/dbus_error.hpp"
#include "runtime/log.hpp"

namespace central::bluez {
namespace {

// Bounds each AddMatch on a bus that stops answering once connected.
constexpr std::chrono::seconds match_call_timeout{5};

// A handler that threw would make sd-bus report the whole bus as failed.
sdbus::message_handler guarded(std::function<void(sdbus::Message&)> handler) {
  return [handler = std::move(handler)](sdbus::Message& message) {
    try {
      handler(message);
    } catch (const std::exception& e) {
      rt::log::debug(rt::log::trainer_ble, std::string("ignored a malformed bluez signal: ") + e.what());
    }
  };
}

rt::Result<OpenedBus> open(std::vector<Match> matches) {
  try {
    OpenedBus opened;
    opened.connection = sdbus::createSystemBusConnection();
    opened.connection->setMethodCallTimeout(match_call_timeout);
    for (auto& match : matches) {
      opened.matches.push_back(opened.connection->addMatch(match.rule, guarded(std::move(match.handler))));
    }
    return opened;
  } catch (const sdbus::Error& e) {
    return from_sdbus(e).error();
  }
}

}  // namespace

void BusOpener::detached_thread(std::function<void()> work) { std::thread(std::move(work)).detach(); }

rt::Result<std::shared_ptr<BusOpener>> BusOpener::start(rt::Executor ex, std::vector<Match> matches, Done done,
                                                        const StartThread& start_thread) {
  auto opener = std::make_shared<BusOpener>();
  try {
    start_thread([opener, ex, matches = std::move(matches), done = std::move(done)]() mutable {
      auto outcome = std::make_shared<rt::Result<OpenedBus>>(open(std::move(matches)));
      std::lock_guard lock(opener->mutex_);
      if (opener->abandoned_) return;
      rt::asio::post(ex, [done = std::move(done), outcome] { done(std::move(*outcome)); });
    });
  } catch (const std::system_error& e) {
    return rt::Error(std::string("cannot start opening the system bus: ") + e.what());
  }
  return opener;
}

void BusOpener::abandon() {
  std::lock_guard lock(mutex_);
  abandoned_ = true;
}

}  // namespace central::bluez
