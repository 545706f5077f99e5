#pragma once
// Heart Rate Measurement notifications.

#include <cstdint>
#include <optional>
#include <span>

namespace trainer::codec::hrs {

// Beats per minute (0 is a valid reading), or nothing when malformed.
std::optional<std::uint16_t> parse_measurement(std::span<const std::uint8_t> bytes);

}  // namespace trainer::codec::hrs
