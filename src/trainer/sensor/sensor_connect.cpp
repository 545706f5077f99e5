#include "trainer/sensor/sensor_connect.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>
#include <vector>

#include "runtime/log.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/task.hpp"
#include "runtime/watch.hpp"
#include "trainer/ble/connect_and_subscribe.hpp"
#include "trainer/ble/discovery.hpp"

namespace trainer::sensor {
namespace {

constexpr std::array measurement_uuids{central::uuids::cycling_power_measurement, central::uuids::csc_measurement,
                                       central::uuids::heart_rate_measurement};

// The measurement characteristics, in the platform's order.
std::vector<central::Uuid> measurements_of(const std::vector<central::Characteristic>& characteristics) {
  std::vector<central::Uuid> kept;
  for (const auto& characteristic : characteristics) {
    if (std::ranges::find(measurement_uuids, characteristic.uuid) != measurement_uuids.end()) {
      kept.push_back(characteristic.uuid);
    }
  }
  return kept;
}

}  // namespace

rt::Task<rt::Result<SensorHandle>> connect(central::Central& central, std::string query, SensorTiming timing) {
  auto found = co_await ble::find_or_scan(central, std::move(query));
  if (!found) co_return found.error();
  co_return co_await connect_peripheral(std::move(found->peripheral), std::move(found->display_name),
                                        std::move(timing));
}

rt::Task<rt::Result<SensorHandle>> connect_peripheral(central::PeripheralPtr peripheral, std::string display_name,
                                                      SensorTiming timing) {
  std::size_t subscribed = 0;
  const ble::SubscriptionChoice choose = [&](const std::vector<central::Characteristic>& all)
      -> rt::Result<ble::Subscriptions> {
    auto measurements = measurements_of(all);
    if (measurements.empty()) {
      return rt::Error("'" + display_name + "' offers no power, cadence or heart rate data");
    }
    subscribed = measurements.size();
    return ble::Subscriptions{std::move(measurements), {}};
  };
  if (auto opened = co_await ble::connect_and_subscribe(*peripheral, choose); !opened) co_return opened.error();
  rt::log::info(rt::log::trainer_sensor, "sensor connected",
                {{"device", display_name}, {"n", std::to_string(subscribed)}});

  SensorReading initial;
  initial.name = display_name;
  initial.connected = true;
  initial.data_at = timing.now();  // silence counts from the link's start
  auto [readings_tx, readings_rx] = rt::make_watch(std::move(initial));
  auto [stop_tx, stop_rx] = rt::make_oneshot();
  auto task = sensor_task(std::move(peripheral), std::move(readings_tx), std::move(stop_rx), std::move(timing));
  auto handle = rt::spawn(co_await rt::asio::this_coro::executor, std::move(task));
  co_return SensorHandle(std::move(stop_tx), std::move(readings_rx), std::move(handle));
}

}  // namespace trainer::sensor
