#include "trainer/codec/hrs.hpp"

#include "trainer/codec/reader.hpp"

namespace trainer::codec::hrs {

std::optional<std::uint16_t> parse_measurement(std::span<const std::uint8_t> bytes) {
  Reader reader(bytes);
  const auto flags = reader.u8();
  if (!flags) return std::nullopt;
  const bool sixteen_bit = (*flags & 0x01) != 0;
  if (sixteen_bit) return reader.u16();
  const auto bpm = reader.u8();
  if (!bpm) return std::nullopt;
  return *bpm;
}

}  // namespace trainer::codec::hrs
