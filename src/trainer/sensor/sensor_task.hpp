#pragma once
// The task of one connected Bluetooth sensor: turns its measurement
// notifications into a continuously updated SensorReading, ages out values
// the sensor stopped sending, and watches the link until the sensor goes or
// the owner stops it. Its last act is to publish the default reading.

#include <chrono>
#include <functional>

#include "central/central.hpp"
#include "runtime/asio.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/watch.hpp"
#include "trainer/sensor/sensor_reading.hpp"

namespace trainer::sensor {

struct SensorTiming {
  // How often stale values are aged out; every second tick checks the link.
  rt::Clock::duration tick = std::chrono::seconds(1);
  // The clock readings age by; tests move it forward.
  std::function<rt::Clock::time_point()> now = &rt::Clock::now;
};

// A power or heart-rate value older than this is no longer shown as it was.
inline constexpr auto stale_after = std::chrono::seconds(3);

rt::Task<void> sensor_task(central::PeripheralPtr peripheral, rt::WatchSender<SensorReading> readings,
                           rt::OneshotReceiver stop, SensorTiming timing = {});

}  // namespace trainer::sensor
