#include "trainer/ble/link.hpp"

namespace trainer::ble {

Link Link::from(const std::vector<central::Characteristic>& characteristics) {
  Link link;
  const auto take_first = [&](std::optional<central::Uuid>& field, const central::Uuid& wanted) {
    for (const auto& characteristic : characteristics) {
      if (characteristic.uuid == wanted) {
        field = characteristic.uuid;
        return;
      }
    }
  };
  take_first(link.cycling_power, central::uuids::cycling_power_measurement);
  take_first(link.indoor_bike_data, central::uuids::indoor_bike_data);
  take_first(link.ftms_control, central::uuids::fitness_machine_control_point);
  take_first(link.wahoo_control, central::uuids::wahoo_trainer_control);
  return link;
}

std::vector<central::Uuid> Link::found() const {
  std::vector<central::Uuid> uuids;
  for (const auto* field : {&cycling_power, &indoor_bike_data, &ftms_control, &wahoo_control}) {
    if (*field) uuids.push_back(**field);
  }
  return uuids;
}

ControlProtocol Link::control() const {
  if (ftms_control) return ControlProtocol::Ftms;
  if (wahoo_control) return ControlProtocol::Wahoo;
  return ControlProtocol::None;
}

}  // namespace trainer::ble
