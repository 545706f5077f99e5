#include "trainer/codec/ftms_status.hpp"

#include "trainer/codec/ftms_constants.hpp"
#include "trainer/codec/reader.hpp"

namespace trainer::codec::ftms {
namespace {

std::optional<MachineStatus> simulation(Reader& reader) {
  const auto wind = reader.i16();   // 0.001 m/s
  const auto grade = reader.i16();  // 0.01 %
  const auto crr = reader.u8();     // 0.0001
  const auto cw = reader.u8();      // 0.01 kg/m
  if (!wind || !grade || !crr || !cw) return std::nullopt;
  return StatusSimulation{static_cast<float>(*wind) / 1000.0f, static_cast<float>(*grade) / 100.0f,
                          static_cast<float>(*crr) / 10000.0f, static_cast<float>(*cw) / 100.0f};
}

}  // namespace

std::optional<MachineStatus> parse_machine_status(std::span<const std::uint8_t> bytes) {
  Reader reader(bytes);
  const auto opcode = reader.u8();
  if (!opcode) return std::nullopt;
  switch (*opcode) {
    case status::reset:
      return StatusReset{};
    case status::control_lost:
      return StatusControlLost{};
    case status::target_power: {
      const auto watts = reader.i16();
      if (!watts) return std::nullopt;
      return StatusTargetPower{*watts};
    }
    case status::target_inclination: {
      const auto tenths = reader.i16();  // 0.1 %
      if (!tenths) return std::nullopt;
      return StatusTargetInclination{static_cast<float>(*tenths) / 10.0f};
    }
    case status::target_resistance: {
      const auto tenths = reader.u8();  // 0.1
      if (!tenths) return std::nullopt;
      return StatusTargetResistance{static_cast<float>(*tenths) / 10.0f};
    }
    case status::simulation:
      return simulation(reader);
    default:
      return StatusOther{*opcode};
  }
}

}  // namespace trainer::codec::ftms
