#include "trainer/ble/connect_and_subscribe.hpp"

#include <utility>

namespace trainer::ble {
namespace {

rt::Task<rt::Status> release(central::Peripheral& peripheral, rt::Error error) {
  (void)co_await peripheral.disconnect();
  co_return error;
}

}  // namespace

rt::Task<rt::Status> connect_and_subscribe(central::Peripheral& peripheral, const SubscriptionChoice& choose) {
  if (auto connected = co_await peripheral.connect(); !connected) {
    co_return connected.error().context("connect failed");
  }
  if (auto discovered = co_await peripheral.discover_services(); !discovered) {
    co_return co_await release(peripheral, discovered.error());
  }
  auto chosen = choose(peripheral.characteristics());
  if (!chosen) co_return co_await release(peripheral, chosen.error());
  for (const auto& uuid : *chosen) {
    if (auto subscribed = co_await peripheral.subscribe(uuid); !subscribed) {
      co_return co_await release(peripheral, subscribed.error().context("subscribe " + uuid.to_string()));
    }
  }
  co_return rt::Status{};
}

}  // namespace trainer::ble
