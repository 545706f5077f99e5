// Indoor Bike Data, control point responses, status notifications and the
// values read at connect come straight from the trainer; the simulation encoder gets arbitrary floats, NaN and infinities
// included, from the remaining bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "trainer/codec/ftms.hpp"
#include "trainer/codec/ftms_capabilities.hpp"
#include "trainer/codec/ftms_status.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  (void)trainer::codec::ftms::parse_indoor_bike_data(bytes);
  (void)trainer::codec::ftms::interpret_response(bytes);
  (void)trainer::codec::ftms::parse_machine_status(bytes);
  (void)trainer::codec::ftms::parse_machine_features(bytes);
  (void)trainer::codec::ftms::parse_power_range(bytes);
  (void)trainer::codec::ftms::parse_inclination_range(bytes);
  (void)trainer::codec::ftms::parse_resistance_range(bytes);

  float args[4];
  if (size >= sizeof args) {
    std::memcpy(args, data, sizeof args);
    const auto request =
        trainer::codec::ftms::set_indoor_bike_simulation(args[0], args[1], args[2], args[3]);
    if (request.size() != 7) __builtin_trap();
  }
  return 0;
}
