// A trainer with the Fitness Machine Service: a control point that answers
// every request with an indication, Indoor Bike Data four times a second, the
// targets it offers and their ranges to read, and status notifications after
// its own successful operations, as real trainers send them. Faults of the
// world file make it refuse or lose requests, refuse control, take control
// away, reset itself or follow another app's target; each timed one happens
// once per link (another app's target again at its period, if it has one).
// It may hold a power target rounded to its own step, and says so in its echo.

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <optional>

#include "central/virtual/models/device_model.hpp"
#include "central/virtual/models/fitness_machine.hpp"
#include "central/virtual/models/request_faults.hpp"

namespace central::virt {
namespace {

// Control point opcodes and result codes of the Fitness Machine Service.
constexpr std::uint8_t op_request_control = 0x00;
constexpr std::uint8_t op_reset = 0x01;
constexpr std::uint8_t op_set_target_inclination = 0x03;
constexpr std::uint8_t op_set_target_resistance = 0x04;
constexpr std::uint8_t op_set_target_power = 0x05;
constexpr std::uint8_t op_start_or_resume = 0x07;
constexpr std::uint8_t op_set_simulation = 0x11;
constexpr std::uint8_t op_response = 0x80;

constexpr std::uint8_t result_success = 0x01;
constexpr std::uint8_t result_not_supported = 0x02;
constexpr std::uint8_t result_invalid_parameter = 0x03;
constexpr std::uint8_t result_operation_failed = 0x04;
constexpr std::uint8_t result_not_permitted = 0x05;

constexpr std::uint8_t no_status = 0x00;

// Ranges of the targets whose range the world file does not set: -10..20 %
// in 0.1 %, resistance level 0..20 in steps of 1 (unit 0.1).
constexpr TargetRange inclination_range{-100, 200, 1};
constexpr TargetRange resistance_range{0, 200, 10};

enum class Target { none, power, simulation, resistance, inclination };

// One control point request the trainer knows: the target feature it needs,
// the length of its parameter and the status it reports once carried out.
struct Operation {
  std::uint8_t opcode;
  Target target;
  std::size_t parameter_size;
  std::uint8_t status;
};

constexpr Operation operations[] = {
    {op_request_control, Target::none, 0, no_status},
    {op_reset, Target::none, 0, machine_status::reset},
    {op_set_target_inclination, Target::inclination, 2, machine_status::target_inclination_changed},
    {op_set_target_resistance, Target::resistance, 1, machine_status::target_resistance_changed},
    {op_set_target_power, Target::power, 2, machine_status::target_power_changed},
    {op_start_or_resume, Target::none, 0, machine_status::started_or_resumed},
    {op_set_simulation, Target::simulation, 6, machine_status::simulation_parameters_changed},
};

const Operation* operation_of(std::uint8_t opcode) {
  const auto found = std::find_if(std::begin(operations), std::end(operations),
                                  [opcode](const Operation& op) { return op.opcode == opcode; });
  return found == std::end(operations) ? nullptr : found;
}

std::int16_t sint16_at(const Bytes& bytes, std::size_t at) {
  return static_cast<std::int16_t>(bytes[at] | (bytes[at + 1] << 8));
}

bool within(const TargetRange& range, int value) { return value >= range.min && value <= range.max; }

// The nearest multiple of `step`, halves away from zero.
std::int16_t rounded_to(std::int16_t watts, std::uint16_t step) {
  const int magnitude = (std::abs(int{watts}) + step / 2) / step * step;
  return static_cast<std::int16_t>(std::clamp(watts < 0 ? -magnitude : magnitude, -32768, 32767));
}

class FtmsTrainer final : public DeviceModel {
 public:
  explicit FtmsTrainer(const DeviceDescription& description)
      : description_(description), request_faults_(description, result_operation_failed) {}

  std::vector<Uuid> characteristics() const override {
    std::vector<Uuid> list{uuids::indoor_bike_data, uuids::fitness_machine_control_point,
                           uuids::fitness_machine_feature};
    if (description_.status_characteristic) list.push_back(uuids::fitness_machine_status);
    if (power_range()) list.push_back(uuids::supported_power_range);
    if (offers(Target::inclination)) list.push_back(uuids::supported_inclination_range);
    if (offers(Target::resistance)) list.push_back(uuids::supported_resistance_level_range);
    if (description_.with_cycling_power) list.push_back(uuids::cycling_power_measurement);
    return list;
  }

  std::vector<Notification> on_write(const Uuid& characteristic, const Bytes& value, LinkAge now) override {
    if (characteristic != uuids::fitness_machine_control_point || value.empty()) return {};
    const std::uint8_t opcode = value[0];
    const auto fate = request_faults_.fate(opcode);
    if (fate.kind == RequestFate::Kind::ignore) return {};
    if (fate.kind == RequestFate::Kind::refuse) {
      return {{uuids::fitness_machine_control_point, {op_response, opcode, fate.result}}};
    }
    const auto* operation = operation_of(opcode);
    const std::uint8_t result = operation ? carry_out(*operation, value, now) : result_not_supported;
    std::vector<Notification> answers{{uuids::fitness_machine_control_point, {op_response, opcode, result}}};
    if (result == result_success && operation->status != no_status) {
      // The echo of a power target is what the trainer holds, after its own rounding.
      const auto parameter = opcode == op_set_target_power
                                 ? little_endian(*erg_target_held_)
                                 : Bytes(value.begin() + 1, value.begin() + 1 + static_cast<std::ptrdiff_t>(operation->parameter_size));
      add_status(answers, status_notification(operation->status, parameter));
    }
    return answers;
  }

  std::optional<Bytes> read(const Uuid& characteristic) const override {
    if (characteristic == uuids::fitness_machine_feature) return fitness_machine_feature(description_.features);
    if (characteristic == uuids::supported_power_range && power_range()) return range_value(*power_range());
    if (characteristic == uuids::supported_inclination_range && offers(Target::inclination)) {
      return range_value(inclination_range);
    }
    if (characteristic == uuids::supported_resistance_level_range && offers(Target::resistance)) {
      return range_value(resistance_range);
    }
    return std::nullopt;
  }

  std::optional<LinkAge> next_action() const override {
    std::optional<LinkAge> next;
    for (const auto due : {reset_due(), revocation_due(), external_target_due()}) {
      if (due && (!next || *due < *next)) next = due;
    }
    return next;
  }

  std::vector<OwnAction> act(LinkAge now) override {
    std::vector<OwnAction> done;
    if (const auto due = reset_due(); due && *due <= now) {
      reset_done_ = true;
      done.push_back(reset());
    }
    if (const auto due = revocation_due(); due && *due <= now) {
      revoked_ = true;
      done.push_back(revoke_control());
    }
    if (const auto due = external_target_due(); due && *due <= now) {
      ++external_targets_set_;
      done.push_back(take_other_app_target(description_.external_target->watts));
    }
    return done;
  }

  std::vector<ChaosChoice> chaos_choices() const override {
    return {{ChaosKind::refused, result_not_supported}, {ChaosKind::refused, result_invalid_parameter},
            {ChaosKind::refused, result_operation_failed}, {ChaosKind::refused, result_not_permitted},
            {ChaosKind::unanswered}, {ChaosKind::reset}, {ChaosKind::control_lost}, {ChaosKind::other_app_target}};
  }

  std::vector<OwnAction> suffer(const ChaosFault& fault, LinkAge) override {
    switch (fault.choice.kind) {
      case ChaosKind::refused: request_faults_.force_next({RequestFate::Kind::refuse, fault.choice.result}); break;
      case ChaosKind::unanswered: request_faults_.force_next({RequestFate::Kind::ignore}); break;
      case ChaosKind::reset: return {reset()};
      case ChaosKind::control_lost: return {revoke_control()};
      case ChaosKind::other_app_target: return {take_other_app_target(fault.watts)};
      case ChaosKind::write_error:
      case ChaosKind::late_answer: break;  // the link's, not the model's
    }
    return {};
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

  // Every fault is counted and timed afresh on the next link.
  void on_disconnect() override {
    forget_control();
    request_faults_.on_disconnect();
    control_refusals_ = 0;
    revoked_ = false;
    reset_done_ = false;
    external_targets_set_ = 0;
  }

 private:
  bool offers(Target target) const {
    const auto& offered = description_.features;
    switch (target) {
      case Target::power: return offered.power;
      case Target::simulation: return offered.simulation;
      case Target::resistance: return offered.resistance;
      case Target::inclination: return offered.inclination;
      case Target::none: return true;
    }
    return false;
  }

  // A power range is served only where the trainer takes power targets.
  std::optional<TargetRange> power_range() const {
    return offers(Target::power) ? description_.power_range : std::nullopt;
  }

  static Bytes range_value(const TargetRange& range) { return supported_range(range.min, range.max, range.step); }

  void add_status(std::vector<Notification>& out, Bytes status) const {
    if (description_.status_characteristic) out.push_back({uuids::fitness_machine_status, std::move(status)});
  }

  std::vector<Notification> status_only(Bytes status) const {
    std::vector<Notification> out;
    add_status(out, std::move(status));
    return out;
  }

  std::optional<LinkAge> reset_due() const {
    if (!description_.reset_after || reset_done_) return std::nullopt;
    return *description_.reset_after;
  }

  std::optional<LinkAge> revocation_due() const {
    if (!description_.revoke_control_after || revoked_ || !in_control_ || !granted_at_) return std::nullopt;
    return *granted_at_ + *description_.revoke_control_after;
  }

  // Once, or again every period until the other app gives up.
  std::optional<LinkAge> external_target_due() const {
    if (!description_.external_target) return std::nullopt;
    const auto& other = *description_.external_target;
    if (external_targets_set_ > 0 && !other.every) return std::nullopt;
    const auto due = other.after + external_targets_set_ * other.every.value_or(std::chrono::milliseconds(0));
    if (other.until && due > *other.until) return std::nullopt;
    return due;
  }

  OwnAction reset() {
    forget_control();
    return {"reset", status_only(status_notification(machine_status::reset))};
  }

  OwnAction revoke_control() {
    in_control_ = false;
    return {"control revoked", status_only(status_notification(machine_status::control_permission_lost))};
  }

  OwnAction take_other_app_target(std::int16_t watts) {
    erg_target_ = watts;
    erg_target_held_ = watts;
    return {"target power set by another app",
            status_only(status_notification(machine_status::target_power_changed, little_endian(watts)))};
  }

  std::uint8_t carry_out(const Operation& operation, const Bytes& request, LinkAge now) {
    if (!offers(operation.target)) return result_not_supported;
    if (operation.opcode == op_request_control) return grant_control(now);
    if (!in_control_) return result_not_permitted;
    if (request.size() < 1 + operation.parameter_size) return result_invalid_parameter;
    switch (operation.opcode) {
      case op_reset:
        forget_control();
        return result_success;
      case op_set_target_power: return set_target_power(sint16_at(request, 1));
      case op_set_target_inclination:
        if (!within(inclination_range, sint16_at(request, 1))) return result_invalid_parameter;
        erg_target_.reset();
        return result_success;
      case op_set_target_resistance:
        if (!within(resistance_range, request[1])) return result_invalid_parameter;
        erg_target_.reset();
        return result_success;
      case op_set_simulation:
        // Simulation takes over from ERG: the rider's own power shows again.
        erg_target_.reset();
        return result_success;
      default:
        return result_success;
    }
  }

  std::uint8_t grant_control(LinkAge now) {
    if (control_refusals_ < description_.refuse_control_times) {
      ++control_refusals_;
      return result_not_permitted;
    }
    // Asking again while in control does not restart the time until revocation.
    if (!in_control_) granted_at_ = now;
    in_control_ = true;
    return result_success;
  }

  std::uint8_t set_target_power(std::int16_t watts) {
    if (power_range() && !within(*power_range(), watts)) return result_invalid_parameter;
    erg_target_held_ = description_.status_echo_step_w ? rounded_to(watts, *description_.status_echo_step_w) : watts;
    erg_target_ = std::max<std::int16_t>(*erg_target_held_, 0);
    return result_success;
  }

  void forget_control() {
    in_control_ = false;
    granted_at_.reset();
    erg_target_.reset();
  }

  DeviceDescription description_;
  bool in_control_ = false;
  std::optional<LinkAge> granted_at_;
  std::optional<std::int16_t> erg_target_;       // the power it produces
  std::optional<std::int16_t> erg_target_held_;  // the target as it took it, which its echo reports
  RequestFaults request_faults_;
  unsigned control_refusals_ = 0;
  bool revoked_ = false;
  bool reset_done_ = false;
  unsigned external_targets_set_ = 0;
};

}  // namespace

ModelPtr make_ftms_trainer(const DeviceDescription& description) { return std::make_shared<FtmsTrainer>(description); }

}  // namespace central::virt
