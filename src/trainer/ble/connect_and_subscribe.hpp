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

// Given the discovered characteristics, the ones to subscribe to in order, or
// why the device is of no use (the device is then disconnected).
using SubscriptionChoice =
    std::function<rt::Result<std::vector<central::Uuid>>(const std::vector<central::Characteristic>&)>;

// Errors: "connect failed: ...", the discovery's own error, the choice's
// error, "subscribe <uuid>: ...". On success the device is connected and
// subscribed.
rt::Task<rt::Status> connect_and_subscribe(central::Peripheral& peripheral, const SubscriptionChoice& choose);

}  // namespace trainer::ble
