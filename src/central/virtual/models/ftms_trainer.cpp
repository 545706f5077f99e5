// A trainer with the Fitness Machine Service: a control point that answers
// every request with an indication, and Indoor Bike Data four times a second.

#include <algorithm>
#include <optional>

#include "central/virtual/models/device_model.hpp"

namespace central::virt {
namespace {

// Control point opcodes and result codes of the Fitness Machine Service.
constexpr std::uint8_t op_request_control = 0x00;
constexpr std::uint8_t op_reset = 0x01;
constexpr std::uint8_t op_set_target_power = 0x05;
constexpr std::uint8_t op_start_or_resume = 0x07;
constexpr std::uint8_t op_set_simulation = 0x11;
constexpr std::uint8_t op_response = 0x80;

constexpr std::uint8_t result_success = 0x01;
constexpr std::uint8_t result_not_supported = 0x02;
constexpr std::uint8_t result_invalid_parameter = 0x03;
constexpr std::uint8_t result_not_permitted = 0x05;

class FtmsTrainer final : public DeviceModel {
 public:
  explicit FtmsTrainer(const DeviceDescription& description) : description_(description) {}

  std::vector<Uuid> characteristics() const override {
    std::vector<Uuid> list{uuids::indoor_bike_data, uuids::fitness_machine_control_point};
    if (description_.with_cycling_power) list.push_back(uuids::cycling_power_measurement);
    return list;
  }

  std::vector<Notification> on_write(const Uuid& characteristic, const Bytes& value) override {
    if (characteristic != uuids::fitness_machine_control_point || value.empty()) return {};
    const std::uint8_t opcode = value[0];
    const bool rejected =
        std::find(description_.reject_opcodes.begin(), description_.reject_opcodes.end(), opcode) != description_.reject_opcodes.end();
    const std::uint8_t result = rejected ? description_.reject_result : carry_out(value);
    return {{uuids::fitness_machine_control_point, {op_response, opcode, result}}};
  }

  std::vector<Notification> measure(std::chrono::nanoseconds elapsed) override {
    std::vector<Notification> out{
        {uuids::indoor_bike_data, indoor_bike_data(wheel_speed_kmh(description_.cadence_rpm), description_.cadence_rpm, power_w())}};
    if (description_.with_cycling_power) {
      out.push_back({uuids::cycling_power_measurement, cycling_power(power_w(), crank_of(description_, elapsed))});
    }
    return out;
  }

  std::chrono::milliseconds period() const override {
    return description_.report_period.value_or(std::chrono::milliseconds(250));
  }

  std::optional<ControlPoint> control_point() const override {
    return ControlPoint{uuids::fitness_machine_control_point, true};
  }

  std::int16_t power_w() const override {
    return static_cast<std::int16_t>(erg_target_.value_or(static_cast<std::int16_t>(description_.power_w)));
  }

  void on_disconnect() override {
    in_control_ = false;
    erg_target_.reset();
  }

 private:
  std::uint8_t carry_out(const Bytes& request) {
    const std::uint8_t opcode = request[0];
    if (opcode == op_request_control) {
      in_control_ = true;
      return result_success;
    }
    if (opcode != op_reset && opcode != op_set_target_power && opcode != op_start_or_resume &&
        opcode != op_set_simulation) {
      return result_not_supported;
    }
    if (!in_control_) return result_not_permitted;
    switch (opcode) {
      case op_reset:
        on_disconnect();
        return result_success;
      case op_set_target_power: {
        if (request.size() < 3) return result_invalid_parameter;
        const auto watts = static_cast<std::int16_t>(request[1] | (request[2] << 8));
        erg_target_ = std::max<std::int16_t>(watts, 0);
        return result_success;
      }
      case op_set_simulation:
        // Simulation takes over from ERG: the rider's own power shows again.
        if (request.size() < 7) return result_invalid_parameter;
        erg_target_.reset();
        return result_success;
      default:
        return result_success;
    }
  }

  DeviceDescription description_;
  bool in_control_ = false;
  std::optional<std::int16_t> erg_target_;
};

}  // namespace

ModelPtr make_ftms_trainer(const DeviceDescription& description) { return std::make_shared<FtmsTrainer>(description); }

}  // namespace central::virt
