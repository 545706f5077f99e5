#include "trainer/sensor/sensor_task.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "runtime/log.hpp"
#include "runtime/next_ready.hpp"
#include "runtime/ticker.hpp"
#include "runtime/waker.hpp"
#include "trainer/codec/cadence.hpp"
#include "trainer/codec/cps.hpp"
#include "trainer/codec/csc.hpp"
#include "trainer/codec/hrs.hpp"

namespace trainer::sensor {
namespace {

constexpr auto target = rt::log::trainer_sensor;

class SensorTask {
 public:
  SensorTask(central::PeripheralPtr peripheral, rt::WatchSender<SensorReading> readings, SensorTiming timing)
      : peripheral_(std::move(peripheral)), readings_(std::move(readings)), timing_(std::move(timing)) {}

  // Every end other than the owner's stop is a lost sensor, and logged as one.
  rt::Task<void> run(rt::OneshotReceiver& stop) {
    auto notifications = co_await peripheral_->notifications();
    bool stopped = false;
    if (!notifications) {
      rt::log::error(target, "sensor notification stream failed: " + notifications.error().message());
    } else {
      stopped = co_await serve(notifications.value(), stop);
    }
    if (!stopped) rt::log::warn(target, "sensor connection lost");
    co_await finish();
  }

 private:
  // True when the owner stopped the task.
  rt::Task<bool> serve(central::NotificationStream& notifications, rt::OneshotReceiver& stop) {
    auto executor = co_await rt::asio::this_coro::executor;
    rt::Waker waker(executor);
    rt::Ticker ticker(executor, timing_.tick);
    enum Source : std::size_t { stop_signal, notification, tick };
    for (;;) {
      const auto source = co_await rt::next_ready(waker, stop, notifications, ticker);
      switch (source) {
        case stop_signal: co_return true;
        case notification: {
          auto next = notifications.try_receive();
          if (!next) co_return false;  // the central ended the stream: the link is gone
          on_notification(*next);
          break;
        }
        default:
          ticker.try_tick();
          if (!co_await on_tick()) co_return false;
      }
    }
  }

  void on_notification(const central::Notification& notification) {
    const auto now = timing_.now();
    const auto& uuid = notification.characteristic;
    if (uuid == central::uuids::heart_rate_measurement) {
      on_heart_rate(notification.value, now);
    } else if (uuid == central::uuids::csc_measurement) {
      on_csc(notification.value, now);
    } else if (uuid == central::uuids::cycling_power_measurement) {
      on_cycling_power(notification.value, now);
    }
  }

  void on_heart_rate(const std::vector<std::uint8_t>& value, rt::Clock::time_point now) {
    const auto heart_rate = codec::hrs::parse_measurement(value);
    if (!heart_rate) return;
    last_hr_at_ = now;
    readings_.modify([&](SensorReading& r) {
      r.heart_rate = heart_rate;
      r.data_at = now;
    });
  }

  void on_csc(const std::vector<std::uint8_t>& value, rt::Clock::time_point now) {
    const auto measurement = codec::csc::parse_measurement(value);
    if (!measurement || !measurement->crank) return;
    const float cadence = cadence_.update(measurement->crank->revolutions, measurement->crank->event_time, now);
    readings_.modify([&](SensorReading& r) {
      r.cadence = cadence;
      r.data_at = now;
    });
  }

  void on_cycling_power(const std::vector<std::uint8_t>& value, rt::Clock::time_point now) {
    const auto measurement = codec::cps::parse_measurement(value);
    if (!measurement) return;
    last_power_at_ = now;
    std::optional<float> cadence;
    if (const auto& crank = measurement->crank) cadence = cadence_.update(crank->revolutions, crank->event_time, now);
    readings_.modify([&](SensorReading& r) {
      r.power = measurement->power;
      if (cadence) r.cadence = cadence;
      r.data_at = now;
    });
  }

  // Ages out what the sensor stopped sending; false when the link is gone.
  rt::Task<bool> on_tick() {
    const auto now = timing_.now();
    const bool crank_stale = cadence_.current(now) == 0.0f;
    readings_.modify([&](SensorReading& r) {
      // A silent power meter means the rider stopped pedalling: zero, not unknown.
      if (last_power_at_ && now - *last_power_at_ > stale_after) r.power = 0;
      if (last_hr_at_ && now - *last_hr_at_ > stale_after) r.heart_rate.reset();
      if (r.cadence && crank_stale) r.cadence = 0.0f;
    });
    const bool check_link = ticks_++ % 2 == 1;
    if (!check_link) co_return true;
    const auto connected = co_await peripheral_->is_connected();
    co_return connected && connected.value();
  }

  // Also reached when the notification stream could not be opened: the
  // sensor is still connected then, and a link left open locks every other
  // app out.
  rt::Task<void> finish() {
    (void)co_await peripheral_->disconnect();
    readings_.send(SensorReading{});
  }

  central::PeripheralPtr peripheral_;
  rt::WatchSender<SensorReading> readings_;
  SensorTiming timing_;
  codec::cadence::CadenceCalc cadence_;
  std::optional<rt::Clock::time_point> last_power_at_;
  std::optional<rt::Clock::time_point> last_hr_at_;
  std::uint64_t ticks_ = 0;
};

}  // namespace

rt::Task<void> sensor_task(central::PeripheralPtr peripheral, rt::WatchSender<SensorReading> readings,
                           rt::OneshotReceiver stop, SensorTiming timing) {
  SensorTask task(std::move(peripheral), std::move(readings), std::move(timing));
  co_await task.run(stop);
}

}  // namespace trainer::sensor
