#pragma once
// Fitness Machine Service: the control point requests the trainer driver
// writes, the Indoor Bike Data it receives and the control point responses.

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace trainer::codec::ftms {

std::vector<std::uint8_t> request_control();
std::vector<std::uint8_t> start_or_resume();
std::vector<std::uint8_t> set_target_power(std::int16_t watts);
// Wind in m/s, grade in percent, rolling resistance coefficient, wind
// resistance coefficient in kg/m; each saturates at its field's range.
std::vector<std::uint8_t> set_indoor_bike_simulation(float wind_mps, float grade_pct, float crr,
                                                     float cw);

struct IndoorBikeData {
  std::optional<float> speed_kmh;
  std::optional<float> cadence;  // rpm
  std::optional<std::int16_t> power;

  friend bool operator==(const IndoorBikeData&, const IndoorBikeData&) = default;
};

// Nothing when a field announced by the flags runs past the end.
std::optional<IndoorBikeData> parse_indoor_bike_data(std::span<const std::uint8_t> bytes);

// What a control point notification means to the driver, which only logs it.
struct Ignored {
  friend bool operator==(const Ignored&, const Ignored&) = default;
};
struct Ok {
  std::uint8_t request = 0;  // opcode of the answered request
  friend bool operator==(const Ok&, const Ok&) = default;
};
struct Rejected {
  std::uint8_t request = 0;
  std::uint8_t result = 0;  // the trainer's result code
  friend bool operator==(const Rejected&, const Rejected&) = default;
};
using ControlPointResponse = std::variant<Ignored, Ok, Rejected>;

ControlPointResponse interpret_response(std::span<const std::uint8_t> bytes);

}  // namespace trainer::codec::ftms
