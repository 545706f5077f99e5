#include "central/virtual/models/device_model.hpp"

namespace central::virt {

ModelPtr make_model(const DeviceDescription& description, PowerSource followed) {
  switch (description.model) {
    case Model::ftms_trainer: return make_ftms_trainer(description);
    case Model::wahoo_trainer: return make_wahoo_trainer(description);
    case Model::power_meter: return make_power_meter(description, std::move(followed));
    case Model::csc_sensor: return make_csc_sensor(description);
    case Model::hr_strap: return make_hr_strap(description);
    case Model::generic: return make_generic_device();
  }
  return make_generic_device();
}

}  // namespace central::virt
