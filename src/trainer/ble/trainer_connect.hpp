#pragma once
// Connecting a Bluetooth trainer: find it, connect, pick the characteristics
// the driver knows, subscribe to them and start the trainer task.

#include <memory>
#include <string>

#include "central/central.hpp"
#include "runtime/asio.hpp"
#include "runtime/result.hpp"
#include "trainer/ble/driver.hpp"
#include "trainer/model/mode.hpp"
#include "trainer/model/trainer_handle.hpp"

namespace trainer::ble {

// `target` names the trainer: a Bluetooth address or a fragment of its name.
// The trainer starts in `mode` with the rider weight `weight_kg`. What the
// games must learn (a trainer refusing control) goes to `report_error`; what
// the trainer cannot take of `mode` only when a game asked for it
// (`mode_asked`), not of the bridge's own start-up mode. `history` carries
// the trainer's control from its last link to this one, and on to the next.
rt::Task<rt::Result<TrainerHandle>> connect(central::Central& central, std::string target, Mode mode,
                                            float weight_kg, DriverTiming timing = {}, ReportError report_error = {},
                                            bool mode_asked = false, std::shared_ptr<ControlHistory> history = {});

// The part of `connect` after the lookup, for a peripheral already found.
rt::Task<rt::Result<TrainerHandle>> connect_peripheral(central::PeripheralPtr peripheral, std::string display_name,
                                                       Mode mode, float weight_kg, DriverTiming timing = {},
                                                       ReportError report_error = {}, bool mode_asked = false,
                                                       std::shared_ptr<ControlHistory> history = {});

}  // namespace trainer::ble
