// A crank power meter. It either reports a fixed power or reads what a
// trainer of the same world produces, scaled, so that power matching can be
// tried end to end.

#include <algorithm>
#include <cmath>

#include "central/virtual/device_model.hpp"

namespace central::virt {
namespace {

class PowerMeter final : public DeviceModel {
 public:
  PowerMeter(const DeviceSpec& spec, PowerSource followed) : spec_(spec), followed_(std::move(followed)) {}

  std::vector<Uuid> characteristics() const override { return {uuids::cycling_power_measurement}; }


  std::vector<Notification> measure(std::chrono::nanoseconds elapsed) override {
    return {{uuids::cycling_power_measurement, cycling_power(power_w(), crank_count(spec_.cadence_rpm, elapsed))}};
  }

  std::chrono::milliseconds period() const override { return std::chrono::milliseconds(250); }

  std::int16_t power_w() const override {
    if (!spec_.follows || !followed_) return static_cast<std::int16_t>(spec_.power_w);
    const double scaled = std::round(followed_() * spec_.follows->scale);
    return static_cast<std::int16_t>(std::clamp(scaled, -32768.0, 32767.0));
  }

 private:
  DeviceSpec spec_;
  PowerSource followed_;
};

}  // namespace

ModelPtr make_power_meter(const DeviceSpec& spec, PowerSource followed) {
  return std::make_shared<PowerMeter>(spec, std::move(followed));
}

}  // namespace central::virt
