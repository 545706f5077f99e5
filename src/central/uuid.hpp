#pragma once
// A 128-bit Bluetooth UUID, compared whole. A 16-bit SIG assigned number
// stands for 0000xxxx-0000-1000-8000-00805f9b34fb.

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace central {

class Uuid {
 public:
  constexpr Uuid() = default;
  constexpr explicit Uuid(std::array<std::uint8_t, 16> bytes) : bytes_(bytes) {}

  // The SIG short form expanded on the Bluetooth base UUID.
  static constexpr Uuid from_short(std::uint16_t number) {
    std::array<std::uint8_t, 16> b{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                   0x80, 0x00, 0x00, 0x80, 0x5f, 0x9b, 0x34, 0xfb};
    b[2] = static_cast<std::uint8_t>(number >> 8);
    b[3] = static_cast<std::uint8_t>(number & 0xff);
    return Uuid(b);
  }

  // Accepts the 4-digit short form ("2a37", "0x2A37") or the full hyphenated
  // form in any letter case.
  static std::optional<Uuid> parse(std::string_view text);

  // Lower-case hyphenated text form.
  std::string to_string() const;

  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

  friend constexpr auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

// Assigned numbers and vendor UUIDs the bridge uses.
namespace uuids {
inline constexpr Uuid fitness_machine_service = Uuid::from_short(0x1826);
inline constexpr Uuid cycling_power_service = Uuid::from_short(0x1818);
inline constexpr Uuid cycling_speed_cadence_service = Uuid::from_short(0x1816);
inline constexpr Uuid heart_rate_service = Uuid::from_short(0x180D);

inline constexpr Uuid heart_rate_measurement = Uuid::from_short(0x2A37);
inline constexpr Uuid csc_measurement = Uuid::from_short(0x2A5B);
inline constexpr Uuid cycling_power_measurement = Uuid::from_short(0x2A63);
inline constexpr Uuid indoor_bike_data = Uuid::from_short(0x2AD2);
inline constexpr Uuid fitness_machine_control_point = Uuid::from_short(0x2AD9);
inline constexpr Uuid fitness_machine_feature = Uuid::from_short(0x2ACC);
inline constexpr Uuid supported_inclination_range = Uuid::from_short(0x2AD5);
inline constexpr Uuid supported_resistance_level_range = Uuid::from_short(0x2AD6);
inline constexpr Uuid supported_power_range = Uuid::from_short(0x2AD8);
inline constexpr Uuid fitness_machine_status = Uuid::from_short(0x2ADA);
// A026E005-0A7D-4AB3-97FA-F1500F9FEB8B
inline constexpr Uuid wahoo_trainer_control = Uuid({0xa0, 0x26, 0xe0, 0x05, 0x0a, 0x7d, 0x4a, 0xb3,
                                                    0x97, 0xfa, 0xf1, 0x50, 0x0f, 0x9f, 0xeb, 0x8b});
}  // namespace uuids

}  // namespace central

template <>
struct std::hash<central::Uuid> {
  std::size_t operator()(const central::Uuid& u) const noexcept {
    std::size_t h = 1469598103934665603ull;
    for (auto b : u.bytes()) h = (h ^ b) * 1099511628211ull;
    return h;
  }
};
