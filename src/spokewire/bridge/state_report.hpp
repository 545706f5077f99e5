#pragma once
// What the "state" message says, taken from the locked state.

#include "spokewire/bridge/state.hpp"
#include "spokewire/protocol/state_text.hpp"

namespace spokewire {

StateReport report_state(const State& state);

// Publishes the state to its watchers when it changed; gives whether it did.
bool publish_state(State& state);

}  // namespace spokewire
