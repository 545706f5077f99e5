#include <cstddef>
#include <cstdint>
#include <span>

#include "trainer/codec/cps.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)trainer::codec::cps::parse_measurement(std::span<const std::uint8_t>(data, size));
  return 0;
}
