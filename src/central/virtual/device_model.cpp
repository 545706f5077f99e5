#include "central/virtual/device_model.hpp"

namespace central::virt {

ModelPtr make_model(const DeviceSpec& spec, PowerSource followed) {
  switch (spec.model) {
    case Model::ftms_trainer: return make_ftms_trainer(spec);
    case Model::wahoo_trainer: return make_wahoo_trainer(spec);
    case Model::power_meter: return make_power_meter(spec, std::move(followed));
    case Model::csc_sensor: return make_csc_sensor(spec);
    case Model::hr_strap: return make_hr_strap(spec);
    case Model::generic: return make_generic_device();
  }
  return make_generic_device();
}

}  // namespace central::virt
