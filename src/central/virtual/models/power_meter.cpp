// A crank power meter. It either reports a fixed power or reads what a
// trainer of the same world produces, scaled, so that power matching can be
// tried end to end.

#include <algorithm>

#include "central/virtual/models/device_model.hpp"
#include "runtime/round_half_away.hpp"

namespace central::virt {
namespace {

class PowerMeter final : public DeviceModel {
 public:
  PowerMeter(const DeviceDescription& description, PowerSource followed) : description_(description), followed_(std::move(followed)) {}

  std::vector<Uuid> characteristics() const override { return {uuids::cycling_power_measurement}; }


  std::vector<Notification> measure(std::chrono::nanoseconds elapsed) override {
    return {{uuids::cycling_power_measurement, cycling_power(power_w(), crank_of(description_, elapsed))}};
  }

  std::chrono::milliseconds period() const override {
    return description_.report_period.value_or(std::chrono::milliseconds(250));
  }

  std::int16_t power_w() const override {
    if (!description_.follows || !followed_) return static_cast<std::int16_t>(description_.power_w);
    const double scaled = rt::round_half_away(followed_() * description_.follows->scale);
    return static_cast<std::int16_t>(std::clamp(scaled, -32768.0, 32767.0));
  }

 private:
  DeviceDescription description_;
  PowerSource followed_;
};

}  // namespace

ModelPtr make_power_meter(const DeviceDescription& description, PowerSource followed) {
  return std::make_shared<PowerMeter>(description, std::move(followed));
}

}  // namespace central::virt
