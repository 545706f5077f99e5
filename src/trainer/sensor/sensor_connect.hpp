#pragma once
// Connecting one Bluetooth sensor: find it, connect, subscribe to its power,
// cadence and heart-rate measurements and start its sensor task.

#include <string>

#include "central/central.hpp"
#include "runtime/asio.hpp"
#include "runtime/result.hpp"
#include "trainer/sensor/sensor_handle.hpp"
#include "trainer/sensor/sensor_task.hpp"

namespace trainer::sensor {

// `query` is a sensor id, a Bluetooth address or a fragment of its name.
rt::Task<rt::Result<SensorHandle>> connect(central::Central& central, std::string query, SensorTiming timing = {});

// The part of `connect` after the lookup, for a peripheral already found.
rt::Task<rt::Result<SensorHandle>> connect_peripheral(central::PeripheralPtr peripheral, std::string display_name,
                                                      SensorTiming timing = {});

}  // namespace trainer::sensor
