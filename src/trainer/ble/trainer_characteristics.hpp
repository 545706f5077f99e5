#pragma once
// The characteristics of a connected trainer that the driver knows how to use.

#include <optional>
#include <vector>

#include "central/central.hpp"
#include "trainer/ble/connect_and_subscribe.hpp"
#include "trainer/model/control_protocol.hpp"

namespace trainer::ble {

struct TrainerCharacteristics {
  std::optional<central::Uuid> cycling_power;     // power and crank data
  std::optional<central::Uuid> indoor_bike_data;  // speed; power without cycling_power; cadence without a crank pair
  std::optional<central::Uuid> ftms_control;
  std::optional<central::Uuid> wahoo_control;
  std::optional<central::Uuid> ftms_status;  // Fitness Machine Status: who changed the trainer's target

  // Takes the first characteristic for each field, in the platform's order.
  static TrainerCharacteristics from(const std::vector<central::Characteristic>& characteristics);

  // Every characteristic found, in field order: the order of subscription.
  std::vector<central::Uuid> found() const;
  // The same, the trainer's status apart: the bridge can do without it.
  Subscriptions subscriptions() const;

  // Without either the trainer reports nothing the bridge can show.
  bool has_power_source() const { return cycling_power || indoor_bike_data; }

  // FTMS wins when the trainer offers both control characteristics.
  ControlProtocol control() const;
};

}  // namespace trainer::ble
