#include <cstddef>
#include <cstdint>
#include <span>

#include "trainer/codec/hrs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)trainer::codec::hrs::parse_measurement(std::span<const std::uint8_t>(data, size));
  return 0;
}
