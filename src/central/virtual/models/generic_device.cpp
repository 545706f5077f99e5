// A device that only exposes the characteristics its world file lists and
// never sends anything: the raw material for odd devices.

#include "central/virtual/models/device_model.hpp"

namespace central::virt {
namespace {

class GenericDevice final : public DeviceModel {
 public:
  std::vector<Uuid> characteristics() const override { return {}; }
  std::vector<Notification> measure(std::chrono::nanoseconds) override { return {}; }
  std::chrono::milliseconds period() const override { return std::chrono::milliseconds(1000); }
};

}  // namespace

ModelPtr make_generic_device() { return std::make_shared<GenericDevice>(); }

}  // namespace central::virt
