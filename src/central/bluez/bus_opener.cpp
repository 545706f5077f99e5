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

std::shared_ptr<BusOpener> BusOpener::start(rt::Executor ex, std::vector<Match> matches, Done done) {
  auto opener = std::make_shared<BusOpener>();
  std::thread([opener, ex, matches = std::move(matches), done = std::move(done)]() mutable {
    auto outcome = std::make_shared<rt::Result<OpenedBus>>(open(std::move(matches)));
    std::lock_guard lock(opener->mutex_);
    if (opener->abandoned_) return;
    rt::asio::post(ex, [done = std::move(done), outcome] { done(std::move(*outcome)); });
  }).detach();
  return opener;
}

void BusOpener::abandon() {
  std::lock_guard lock(mutex_);
  abandoned_ = true;
}

}  // namespace central::bluez
