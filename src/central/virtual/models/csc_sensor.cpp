// A speed and cadence sensor: wheel and crank counters once a second.

#include "central/virtual/models/device_model.hpp"

namespace central::virt {
namespace {

class CscSensor final : public DeviceModel {
 public:
  explicit CscSensor(const DeviceDescription& description)
      : cadence_rpm_(description.cadence_rpm), period_(description.report_period.value_or(std::chrono::milliseconds(1000))) {}

  std::vector<Uuid> characteristics() const override { return {uuids::csc_measurement}; }


  std::vector<Notification> measure(std::chrono::nanoseconds elapsed) override {
    return {{uuids::csc_measurement,
             csc_measurement(wheel_count(cadence_rpm_, elapsed), crank_count(cadence_rpm_, elapsed))}};
  }

  std::chrono::milliseconds period() const override {
    return period_;
  }

 private:
  double cadence_rpm_;
  std::chrono::milliseconds period_;
};

}  // namespace

ModelPtr make_csc_sensor(const DeviceDescription& description) { return std::make_shared<CscSensor>(description); }

}  // namespace central::virt
