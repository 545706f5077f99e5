#pragma once
// The Fitness Machine Service's numbers that more than one part of the bridge
// speaks: control point opcodes, its result codes and the status opcodes.

#include <cstdint>

namespace trainer::codec::ftms {

namespace opcode {
constexpr std::uint8_t request_control = 0x00;
constexpr std::uint8_t reset = 0x01;
constexpr std::uint8_t set_target_inclination = 0x03;
constexpr std::uint8_t set_target_resistance = 0x04;
constexpr std::uint8_t set_target_power = 0x05;
constexpr std::uint8_t start_or_resume = 0x07;
constexpr std::uint8_t set_indoor_bike_simulation = 0x11;
constexpr std::uint8_t response_code = 0x80;
}  // namespace opcode

namespace result {
constexpr std::uint8_t success = 0x01;
constexpr std::uint8_t not_supported = 0x02;
constexpr std::uint8_t invalid_parameter = 0x03;
constexpr std::uint8_t operation_failed = 0x04;
constexpr std::uint8_t control_not_permitted = 0x05;
}  // namespace result

namespace status {
constexpr std::uint8_t reset = 0x01;
constexpr std::uint8_t target_inclination_changed = 0x06;
constexpr std::uint8_t target_resistance_changed = 0x07;
constexpr std::uint8_t target_power_changed = 0x08;
constexpr std::uint8_t simulation_parameters_changed = 0x12;
constexpr std::uint8_t control_permission_lost = 0xFF;
}  // namespace status

}  // namespace trainer::codec::ftms
