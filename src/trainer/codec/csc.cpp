#include "trainer/codec/csc.hpp"

#include "trainer/codec/reader.hpp"

namespace trainer::codec::csc {
namespace {

constexpr std::uint8_t wheel_data_present = 0x01;
constexpr std::uint8_t crank_data_present = 0x02;
// Cumulative wheel revolutions (32-bit) and last wheel event time (16-bit).
constexpr std::size_t wheel_data_size = 6;

}  // namespace

std::optional<CscMeasurement> parse_measurement(std::span<const std::uint8_t> bytes) {
  Reader reader(bytes);
  const auto flags = reader.u8();
  if (!flags) return std::nullopt;
  if ((*flags & wheel_data_present) != 0 && !reader.skip(wheel_data_size)) return std::nullopt;
  if ((*flags & crank_data_present) == 0) return CscMeasurement{};

  const auto revolutions = reader.u16();
  const auto event_time = reader.u16();
  if (!revolutions || !event_time) return std::nullopt;
  return CscMeasurement{CrankPair{*revolutions, *event_time}};
}

}  // namespace trainer::codec::csc
