#include "trainer/ble/connect_and_subscribe.hpp"

#include <utility>

#include "runtime/log.hpp"

namespace trainer::ble {
namespace {

rt::Task<rt::Error> release(central::Peripheral& peripheral, rt::Error error) {
  (void)co_await peripheral.disconnect();
  co_return error;
}

}  // namespace

rt::Task<rt::Result<std::vector<central::Uuid>>> connect_and_subscribe(central::Peripheral& peripheral,
                                                                       const SubscriptionChoice& choose) {
  if (auto connected = co_await peripheral.connect(); !connected) {
    co_return connected.error().context("connect failed");
  }
  if (auto discovered = co_await peripheral.discover_services(); !discovered) {
    co_return co_await release(peripheral, discovered.error());
  }
  auto chosen = choose(peripheral.characteristics());
  if (!chosen) co_return co_await release(peripheral, chosen.error());
  for (const auto& uuid : chosen->required) {
    if (auto subscribed = co_await peripheral.subscribe(uuid); !subscribed) {
      co_return co_await release(peripheral, subscribed.error().context("subscribe " + uuid.to_string()));
    }
  }
  std::vector<central::Uuid> missing;
  for (const auto& uuid : chosen->optional) {
    if (auto subscribed = co_await peripheral.subscribe(uuid); !subscribed) {
      rt::log::warn(rt::log::trainer_ble, "subscribe " + uuid.to_string() + " failed: " +
                                              subscribed.error().message() + ": going on without it");
      missing.push_back(uuid);
    }
  }
  co_return missing;
}

}  // namespace trainer::ble
