#include "trainer/ble/trainer_characteristics.hpp"

namespace trainer::ble {

TrainerCharacteristics TrainerCharacteristics::from(const std::vector<central::Characteristic>& characteristics) {
  TrainerCharacteristics result;
  const auto take_first = [&](std::optional<central::Uuid>& field, const central::Uuid& wanted) {
    for (const auto& characteristic : characteristics) {
      if (characteristic.uuid == wanted) {
        field = characteristic.uuid;
        return;
      }
    }
  };
  take_first(result.cycling_power, central::uuids::cycling_power_measurement);
  take_first(result.indoor_bike_data, central::uuids::indoor_bike_data);
  take_first(result.ftms_control, central::uuids::fitness_machine_control_point);
  take_first(result.wahoo_control, central::uuids::wahoo_trainer_control);
  take_first(result.ftms_status, central::uuids::fitness_machine_status);
  return result;
}

std::vector<central::Uuid> TrainerCharacteristics::found() const {
  std::vector<central::Uuid> uuids;
  for (const auto* field : {&cycling_power, &indoor_bike_data, &ftms_control, &wahoo_control, &ftms_status}) {
    if (*field) uuids.push_back(**field);
  }
  return uuids;
}

Subscriptions TrainerCharacteristics::subscriptions() const {
  Subscriptions subscriptions;
  for (const auto& uuid : found()) {
    (uuid == ftms_status ? subscriptions.optional : subscriptions.required).push_back(uuid);
  }
  return subscriptions;
}

ControlProtocol TrainerCharacteristics::control() const {
  if (ftms_control) return ControlProtocol::Ftms;
  if (wahoo_control) return ControlProtocol::Wahoo;
  return ControlProtocol::None;
}

}  // namespace trainer::ble
