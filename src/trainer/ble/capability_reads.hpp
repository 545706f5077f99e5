#pragma once
// What an FTMS trainer says it offers, read once at connect from Fitness
// Machine Feature and the Supported Power, Inclination and Resistance Level
// Ranges. A characteristic that is absent, cannot be read or is malformed
// says nothing: the trainer is taken to offer anything there.

#include <vector>

#include "central/central.hpp"
#include "runtime/asio.hpp"
#include "trainer/ble/control_session.hpp"

namespace trainer::ble {

rt::Task<TrainerCapabilities> read_capabilities(central::Peripheral& peripheral,
                                                const std::vector<central::Characteristic>& characteristics);

}  // namespace trainer::ble
