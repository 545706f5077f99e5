#pragma once
// The broadcast channel of JSON texts to every connected game.

#include <string>

#include "runtime/broadcast.hpp"

namespace spokewire {

inline constexpr std::size_t broadcast_capacity = 64;

using GameBroadcast = rt::BroadcastSender<std::string>;
using GameBroadcastReceiver = rt::BroadcastReceiver<std::string>;

}  // namespace spokewire
