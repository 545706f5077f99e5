// A trainer with Wahoo's own control characteristic. It ignores ERG and
// simulation requests until it has been unlocked, and reports power through
// Cycling Power Measurement four times a second. It can refuse the first
// unlocks of each link, as a trainer held by another app does.

#include <algorithm>
#include <optional>

#include "central/virtual/models/device_model.hpp"

namespace central::virt {
namespace {

constexpr std::uint8_t op_unlock = 0x20;
constexpr std::uint8_t op_set_erg = 0x42;
constexpr std::uint8_t op_set_sim_mode = 0x43;
constexpr std::uint8_t op_set_grade = 0x46;
constexpr std::uint8_t unlock_code[] = {0xEE, 0xFC};
constexpr std::uint8_t result_success = 0x01;
constexpr std::uint8_t result_failure = 0x00;

class WahooTrainer final : public DeviceModel {
 public:
  explicit WahooTrainer(const DeviceDescription& description) : description_(description) {}

  std::vector<Uuid> characteristics() const override {
    std::vector<Uuid> list{uuids::cycling_power_measurement, uuids::wahoo_trainer_control};
    if (description_.with_indoor_bike_data) list.push_back(uuids::indoor_bike_data);
    return list;
  }

  std::vector<Notification> on_write(const Uuid& characteristic, const Bytes& value, LinkAge) override {
    if (characteristic != uuids::wahoo_trainer_control || value.empty()) return {};
    const std::uint8_t result = carry_out(value);
    return {{uuids::wahoo_trainer_control, {result, value[0]}}};
  }

  std::vector<Notification> measure(std::chrono::nanoseconds elapsed) override {
    std::vector<Notification> out{
        {uuids::cycling_power_measurement, cycling_power(power_w(), crank_of(description_, elapsed))}};
    if (description_.with_indoor_bike_data) {
      out.push_back({uuids::indoor_bike_data,
                     indoor_bike_data(wheel_speed_kmh(description_.cadence_rpm), description_.cadence_rpm, power_w())});
    }
    return out;
  }

  std::chrono::milliseconds period() const override {
    return description_.report_period.value_or(std::chrono::milliseconds(250));
  }

  std::optional<ControlPoint> control_point() const override { return ControlPoint{uuids::wahoo_trainer_control}; }

  std::int16_t power_w() const override {
    return erg_target_.value_or(static_cast<std::int16_t>(description_.power_w));
  }

  void on_disconnect() override {
    unlocked_ = false;
    erg_target_.reset();
    unlock_refusals_ = 0;
  }

 private:
  // Locked, it still answers every request but the refused unlocks with success.
  std::uint8_t carry_out(const Bytes& request) {
    const std::uint8_t opcode = request[0];
    if (opcode == op_unlock) return unlock(request);
    if (!unlocked_) return result_success;
    if (opcode == op_set_erg && request.size() >= 3) {
      const int watts = request[1] | (request[2] << 8);
      erg_target_ = static_cast<std::int16_t>(std::min(watts, 32767));
    } else if (opcode == op_set_sim_mode || opcode == op_set_grade) {
      erg_target_.reset();  // simulation takes over from ERG
    }
    return result_success;
  }

  std::uint8_t unlock(const Bytes& request) {
    if (unlock_refusals_ < description_.refuse_control_times) {
      ++unlock_refusals_;
      return result_failure;
    }
    if (request.size() >= 3 && request[1] == unlock_code[0] && request[2] == unlock_code[1]) unlocked_ = true;
    return result_success;
  }

  DeviceDescription description_;
  bool unlocked_ = false;
  unsigned unlock_refusals_ = 0;
  std::optional<std::int16_t> erg_target_;
};

}  // namespace

ModelPtr make_wahoo_trainer(const DeviceDescription& description) { return std::make_shared<WahooTrainer>(description); }

}  // namespace central::virt
