// A trainer with Wahoo's own control characteristic. It ignores ERG and
// simulation requests until it has been unlocked, and reports power through
// Cycling Power Measurement four times a second. It can refuse the first
// unlocks of each link, as a trainer held by another app does, and refuse or
// lose the requests the world file names.

#include <algorithm>
#include <optional>

#include "central/virtual/models/device_model.hpp"
#include "central/virtual/models/request_faults.hpp"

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
  explicit WahooTrainer(const DeviceDescription& description)
      : description_(description), request_faults_(description, result_failure) {}

  std::vector<Uuid> characteristics() const override {
    std::vector<Uuid> list{uuids::cycling_power_measurement, uuids::wahoo_trainer_control};
    if (description_.with_indoor_bike_data) list.push_back(uuids::indoor_bike_data);
    return list;
  }

  std::vector<Notification> on_write(const Uuid& characteristic, const Bytes& value, LinkAge) override {
    if (characteristic != uuids::wahoo_trainer_control || value.empty()) return {};
    const auto fate = request_faults_.fate(value[0]);
    if (fate.kind == RequestFate::Kind::ignore) return {};
    const std::uint8_t result = fate.kind == RequestFate::Kind::refuse ? fate.result : carry_out(value);
    return {{uuids::wahoo_trainer_control, {result, value[0]}}};
  }

  std::vector<ChaosChoice> chaos_choices() const override {
    return {{ChaosKind::refused, result_failure}, {ChaosKind::unanswered}};
  }

  std::vector<OwnAction> suffer(const ChaosFault& fault, LinkAge) override {
    if (fault.choice.kind == ChaosKind::refused) request_faults_.force_next({RequestFate::Kind::refuse, fault.choice.result});
    if (fault.choice.kind == ChaosKind::unanswered) request_faults_.force_next({RequestFate::Kind::ignore});
    return {};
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
    request_faults_.on_disconnect();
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
  RequestFaults request_faults_;
  bool unlocked_ = false;
  unsigned unlock_refusals_ = 0;
  std::optional<std::int16_t> erg_target_;
};

}  // namespace

ModelPtr make_wahoo_trainer(const DeviceDescription& description) { return std::make_shared<WahooTrainer>(description); }

}  // namespace central::virt
