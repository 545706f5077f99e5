#pragma once
// The Fitness Machine Service's numbers, defined once for the codec and the
// trainer control above it: Control Point op codes, the result codes of its
// responses, and the op codes of the Machine Status notifications.

#include <cstdint>

namespace trainer::codec::ftms {

namespace op {
inline constexpr std::uint8_t request_control = 0x00;
inline constexpr std::uint8_t set_target_power = 0x05;
inline constexpr std::uint8_t start_or_resume = 0x07;
inline constexpr std::uint8_t set_indoor_bike_simulation = 0x11;
inline constexpr std::uint8_t response_code = 0x80;
}  // namespace op

namespace result {
inline constexpr std::uint8_t success = 0x01;
inline constexpr std::uint8_t not_supported = 0x02;
inline constexpr std::uint8_t invalid_parameter = 0x03;
inline constexpr std::uint8_t operation_failed = 0x04;
// The trainer no longer counts this bridge as its controller (another app
// took over, or the trainer restarted).
inline constexpr std::uint8_t control_not_permitted = 0x05;
}  // namespace result

namespace status {
inline constexpr std::uint8_t reset = 0x01;
inline constexpr std::uint8_t target_inclination = 0x06;
inline constexpr std::uint8_t target_resistance = 0x07;
inline constexpr std::uint8_t target_power = 0x08;
inline constexpr std::uint8_t simulation = 0x12;
inline constexpr std::uint8_t control_lost = 0xFF;
}  // namespace status

}  // namespace trainer::codec::ftms
