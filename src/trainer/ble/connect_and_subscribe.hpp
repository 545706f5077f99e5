#pragma once
// The first steps of every Bluetooth device the bridge uses, trainer or
// sensor: connect, discover its services, subscribe to the characteristics
// it streams. Once connected, every failure lets go of the device explicitly:
// a link left open keeps every other app on this computer from reaching it.

#include <functional>
#include <vector>

#include "central/central.hpp"
#include "runtime/asio.hpp"
#include "runtime/result.hpp"

namespace trainer::ble {

// The characteristics to subscribe to, each list in order.
struct Subscriptions {
  std::vector<central::Uuid> required;  // the device is of no use without them
  std::vector<central::Uuid> optional;  // the device is used without the ones that fail
};

// Given the discovered characteristics, the ones to subscribe to, or why the
// device is of no use (the device is then disconnected).
using SubscriptionChoice = std::function<rt::Result<Subscriptions>(const std::vector<central::Characteristic>&)>;

// Errors: "connect failed: ...", the discovery's own error, the choice's
// error, "subscribe <uuid>: ..." for a required one. On success the device is
// connected and subscribed; the result lists the optional characteristics
// that could not be subscribed.
rt::Task<rt::Result<std::vector<central::Uuid>>> connect_and_subscribe(central::Peripheral& peripheral,
                                                                       const SubscriptionChoice& choose);

}  // namespace trainer::ble
