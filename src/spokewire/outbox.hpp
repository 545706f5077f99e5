#pragma once
// The broadcast channel of JSON texts to every connected game.

#include <string>

#include "runtime/broadcast.hpp"

namespace spokewire {

inline constexpr std::size_t broadcast_capacity = 64;

using Outbox = rt::BroadcastSender<std::string>;
using Inbox = rt::BroadcastReceiver<std::string>;

}  // namespace spokewire
