#pragma once
// Is the bridge's port free, and who holds it if not.

#include <cstdint>
#include <optional>
#include <string>

#include "spokewire/doctor/finding.hpp"
#include "spokewire/doctor/system_facts.hpp"

namespace spokewire::doctor {

// Nothing when the port can be bound as the bridge binds it, else the system's words.
std::optional<std::string> bind_failure(std::uint16_t port);

Finding port_finding(std::uint16_t port, const std::optional<std::string>& failure,
                     const std::optional<PortHolder>& holder);

// The running bridge's own port, which it holds.
Finding listening_finding(std::uint16_t port);

}  // namespace spokewire::doctor
