// A heart-rate strap: a steady heart rate once a second.

#include "central/virtual/models/device_model.hpp"

namespace central::virt {
namespace {

class HrStrap final : public DeviceModel {
 public:
  explicit HrStrap(const DeviceDescription& description)
      : bpm_(description.heart_rate_bpm), period_(description.report_period.value_or(std::chrono::milliseconds(1000))) {}

  std::vector<Uuid> characteristics() const override { return {uuids::heart_rate_measurement}; }


  std::vector<Notification> measure(std::chrono::nanoseconds) override {
    return {{uuids::heart_rate_measurement, heart_rate(bpm_)}};
  }

  std::chrono::milliseconds period() const override {
    return period_;
  }

 private:
  std::uint8_t bpm_;
  std::chrono::milliseconds period_;
};

}  // namespace

ModelPtr make_hr_strap(const DeviceDescription& description) { return std::make_shared<HrStrap>(description); }

}  // namespace central::virt
