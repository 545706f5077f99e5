/*
 * spawn connects a reading watch, which starts at the default reading, and a oneshot stop channel
 * to run, then returns the stop sender, the reading receiver and the task as a SensorHandle. run
 * waits on stop and a ticker through one shared waker. On each tick it feeds the latest subscribed
 * power into SimulatedRider, whose only state is the smoothed heart rate, and publishes the
 * resulting reading. Stopping ends the loop, and the last thing it publishes is a default reading.
 */
#include "trainer/sim_sensor/sim_sensor.hpp"

#include <memory>
#include <utility>

#include "runtime/oneshot.hpp"
#include "runtime/random.hpp"
#include "runtime/next_ready.hpp"
#include "runtime/task.hpp"
#include "runtime/ticker.hpp"
#include "runtime/waker.hpp"
#include "trainer/codec/round_saturate.hpp"

namespace trainer::sim_sensor {
namespace {

constexpr const char* sensor_name = "Simulated sensors";
// The subscribed power is scaled before noise is added: at 200 W the meter centres on 190 W, and
// with the 2% noise below it ranges from 186.2 to 193.8 W.
constexpr float power_factor = 0.95f;  // a meter reads a little below the trainer
constexpr float power_noise = 0.02f;   // relative, either way
constexpr float cadence_centre_rpm = 88.0f;
constexpr float cadence_noise_rpm = 2.0f;
constexpr float resting_heart_rate = 70.0f;
// Each tick moves the heart rate 2% of the way to its target: going from rest at 70 towards 150,
// the first tick gives 70 + 80 × 0.02 = 71.6, which rounds to 72.
constexpr float heart_rate_smoothing = 0.02f;  // share of the gap closed per tick

// The simulated rider: its heart rate lags behind the effort.
class SimulatedRider {
 public:
  sensor::SensorReading tick(std::uint16_t sim_power_w) {
    const float watts = static_cast<float>(sim_power_w);
    float power = 0.0f;
    float cadence = 0.0f;
    float target_heart_rate = resting_heart_rate;
    if (watts != 0.0f) {
      // Drawn in this order: power noise first, then cadence.
      const float u = rt::uniform(-power_noise, power_noise);
      const float c = rt::uniform(-cadence_noise_rpm, cadence_noise_rpm);
      power = (1.0f + u) * (power_factor * watts);
      cadence = cadence_centre_rpm + c;
      target_heart_rate = 0.25f * watts + 100.0f;
    }
    heart_rate_ += (target_heart_rate - heart_rate_) * heart_rate_smoothing;

    sensor::SensorReading reading;
    reading.name = sensor_name;
    reading.cadence = cadence;
    reading.power = codec::round_saturate<std::int16_t>(power);
    reading.heart_rate = codec::round_saturate<std::uint16_t>(heart_rate_);
    reading.connected = true;
    return reading;
  }

 private:
  float heart_rate_ = resting_heart_rate;
};

rt::Task<void> run(rt::WatchReceiver<std::uint16_t> sim_power, rt::WatchSender<sensor::SensorReading> readings,
                   rt::OneshotReceiver stop, rt::Clock::duration tick_period) {
  const auto ex = co_await rt::asio::this_coro::executor;
  auto waker = std::make_shared<rt::Waker>(ex);
  stop.set_waker(waker);
  rt::Ticker ticker(ex, tick_period);
  SimulatedRider rider;

  for (;;) {
    // Index 0 is the stop receiver and index 1 the ticker; the last callback arms the ticker with
    // the shared waker before the loop waits.
    const auto source = co_await rt::next_ready<2>(
        *waker, {[&] { return stop.ready(); }, [&] { return ticker.ready(); }}, [&] { ticker.arm(waker); });
    if (source == 0) break;
    ticker.try_tick();
    readings.send(rider.tick(sim_power.borrow()));
  }
  readings.send(sensor::SensorReading{});
}

}  // namespace

sensor::SensorHandle spawn(rt::Executor ex, rt::WatchReceiver<std::uint16_t> power_subscription,
                           rt::Clock::duration tick_period) {
  auto [reading_tx, reading_rx] = rt::make_watch<sensor::SensorReading>(sensor::SensorReading{});
  auto [stop_tx, stop_rx] = rt::make_oneshot();
  auto task = rt::spawn(ex, run(std::move(power_subscription), std::move(reading_tx), std::move(stop_rx), tick_period));
  return sensor::SensorHandle(std::move(stop_tx), std::move(reading_rx), std::move(task));
}

}  // namespace trainer::sim_sensor
