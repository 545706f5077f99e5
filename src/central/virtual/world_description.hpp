#pragma once
// What a virtual world file describes: whether there is an adapter, and the
// devices around it with their behaviour and their faults.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "central/uuid.hpp"

namespace central::virt {

enum class Model { ftms_trainer, wahoo_trainer, power_meter, csc_sensor, hr_strap, generic };

// Operations that fail with the given text instead of doing their work.
struct Faults {
  std::optional<std::string> properties;
  std::optional<std::string> connect;
  std::optional<std::string> discover;
  std::optional<std::string> notifications;
  std::optional<std::string> write;
  std::map<Uuid, std::string> subscribe;  // per characteristic
  std::map<std::uint8_t, std::string> control_point;  // trainers: per control-point opcode
};

// A power meter that reads what a trainer of the same world produces.
struct Follows {
  std::string device;  // the trainer's address, upper-case
  double scale = 1.0;
};

// The targets an FTMS trainer offers (its Fitness Machine Feature).
struct TargetFeatures {
  bool power = true;
  bool simulation = true;
  bool resistance = true;
  bool inclination = true;
  friend bool operator==(const TargetFeatures&, const TargetFeatures&) = default;
};

// A trainer's supported range of a target: minimum, maximum and increment.
struct TargetRange {
  std::int16_t min = 0;
  std::int16_t max = 0;
  std::uint16_t step = 1;
  friend bool operator==(const TargetRange&, const TargetRange&) = default;
};

// Another app that sets a target power of its own that long after connecting,
// and again every `every` until `until` when it keeps at it.
struct ExternalTarget {
  std::chrono::milliseconds after{0};
  std::int16_t watts = 0;
  std::optional<std::chrono::milliseconds> every{};
  std::optional<std::chrono::milliseconds> until{};
  friend bool operator==(const ExternalTarget&, const ExternalTarget&) = default;
};

// Control faults at random times, drawn from a seed of the world's own so that
// the same seed gives the same faults at the same times on every link.
struct Chaos {
  std::uint64_t seed = 0;
  double faults_per_min = 0.0;
  std::optional<std::chrono::milliseconds> until{};  // else for as long as the link lasts
  friend bool operator==(const Chaos&, const Chaos&) = default;
};

struct DeviceDescription {
  std::string address;  // upper-case, e.g. C4:DE:11:22:33:44
  std::optional<std::string> name;
  std::optional<std::int16_t> rssi;
  std::vector<Uuid> services;
  Model model = Model::generic;
  bool known_at_start = true;
  std::chrono::milliseconds appears_after{1000};  // of scanning, in total
  bool has_properties = true;

  std::uint16_t power_w = 150;
  double cadence_rpm = 90.0;
  std::uint8_t heart_rate_bpm = 128;
  bool with_cycling_power = false;     // ftms_trainer
  bool with_indoor_bike_data = false;  // wahoo_trainer
  // Trainers: control-point requests refused with `reject_result` (else the
  // model's own failure: FTMS "operation failed", Wahoo's failure answer), the
  // first `reject_first_times` of each link only when set.
  std::vector<std::uint8_t> reject_opcodes;
  std::optional<std::uint8_t> reject_result;
  std::optional<unsigned> reject_first_times;
  std::vector<std::uint8_t> unanswered_opcodes;  // trainers: taken, never carried out nor answered
  std::optional<Follows> follows;            // power_meter

  std::optional<std::vector<Uuid>> characteristics;  // replaces the model's list
  Faults faults;
  std::optional<std::chrono::milliseconds> drop_after;
  std::optional<std::chrono::milliseconds> silent_after;

  // A slow or busy device, as real trainers are.
  std::chrono::milliseconds write_latency{0};     // each write is acknowledged that late
  std::chrono::milliseconds response_latency{0};  // trainers: the control point answers that long after
  // Trainers: requests of these opcodes are answered `late_answer` after they
  // were taken, while the control point takes other writes meanwhile.
  std::vector<std::uint8_t> late_answer_opcodes;
  std::chrono::milliseconds late_answer{0};
  std::optional<std::chrono::milliseconds> report_period;  // else the model's own
  bool crank_data = true;  // Cycling Power Measurement carries the crank revolution pair

  // Control faults, counted and timed afresh on every link.
  unsigned refuse_control_times = 0;  // trainers: the first N control requests are refused
  std::optional<std::chrono::milliseconds> revoke_control_after;  // ftms_trainer: after control is granted
  std::optional<std::chrono::milliseconds> reset_after;           // ftms_trainer: after connecting
  std::optional<ExternalTarget> external_target;                  // ftms_trainer
  std::optional<TargetRange> power_range;                         // ftms_trainer, in watts: else any target
  TargetFeatures features;                                        // ftms_trainer
  bool status_characteristic = true;                              // ftms_trainer: Fitness Machine Status
  std::optional<std::uint16_t> status_echo_step_w;  // ftms_trainer: holds and echoes targets rounded to it
  std::optional<Chaos> chaos;                       // trainers
};

struct WorldDescription {
  bool adapter = true;
  std::vector<DeviceDescription> devices;
};

}  // namespace central::virt
