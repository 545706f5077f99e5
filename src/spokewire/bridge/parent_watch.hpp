#pragma once
// Ends the bridge as soon as the game's process is gone, so a crashed game
// never leaves an orphaned bridge holding the port.

#include <cstdint>

#include "runtime/asio.hpp"

namespace spokewire {

rt::Task<void> watch_parent(std::uint32_t pid);

}  // namespace spokewire
