#pragma once
// The broadcast channel of JSON texts to every connected game.

#include <string>

#include "runtime/broadcast.hpp"
#include "runtime/limits.hpp"

namespace spokewire {

inline constexpr std::size_t broadcast_capacity = rt::limits::broadcast_texts;

using GameBroadcast = rt::BroadcastSender<std::string>;
using GameBroadcastReceiver = rt::BroadcastReceiver<std::string>;

}  // namespace spokewire
