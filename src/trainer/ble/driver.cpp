#include "trainer/ble/driver.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <variant>

#include "runtime/alarm.hpp"
#include "runtime/log.hpp"
#include "runtime/next_ready.hpp"
#include "runtime/task.hpp"
#include "runtime/text.hpp"
#include "runtime/ticker.hpp"
#include "trainer/codec/cps.hpp"
#include "trainer/codec/ftms.hpp"

namespace trainer::ble {
namespace {

namespace ftms = codec::ftms;
constexpr auto target = rt::log::trainer_ble;

void log_ftms_response(const std::vector<std::uint8_t>& value) {
  const auto response = ftms::interpret_response(value);
  if (const auto* ok = std::get_if<ftms::Ok>(&response)) {
    rt::log::debug(target, "FTMS command ok", {{"request", std::to_string(ok->request)}});
  } else if (const auto* rejected = std::get_if<ftms::Rejected>(&response)) {
    rt::log::warn(target, "FTMS command rejected",
                  {{"request", std::to_string(rejected->request)}, {"result", std::to_string(rejected->result)}});
  }
}

ControlSession::RefusedControl refusal_report(std::string display_name, ReportError report_error) {
  if (!report_error) return {};
  return [name = std::move(display_name), report = std::move(report_error)](std::uint8_t result) {
    report("trainer " + name + " refused control (result " + std::to_string(result) +
           "): another app may be controlling it");
  };
}

std::optional<rt::Clock::time_point> earliest(std::optional<rt::Clock::time_point> a,
                                              std::optional<rt::Clock::time_point> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

}  // namespace

Driver::Driver(central::PeripheralPtr peripheral, std::string display_name, TrainerCharacteristics characteristics,
               rt::WatchSender<Telemetry> telemetry_tx, rt::WatchSender<ControlStatus> control_tx,
               ControlProtocol control, Mode mode, float weight_kg,
               DriverTiming timing, ReportError report_error)
    : peripheral_(std::move(peripheral)),
      characteristics_(characteristics),
      telemetry_tx_(std::move(telemetry_tx)),
      control_tx_(std::move(control_tx)),
      timing_(std::move(timing)),
      session_(control,
               control == ControlProtocol::Ftms ? characteristics.ftms_control : characteristics.wahoo_control, mode,
               weight_kg, timing_.control, refusal_report(std::move(display_name), std::move(report_error))) {}

// The notifications are open before the first set-up write, so that the
// trainer's answers to the set-up are seen like every other answer.
rt::Task<void> Driver::run(Driver self, rt::QueueReceiver<Command> commands) {
  auto notifications = co_await self.peripheral_->notifications();
  auto ending = Ending::link_lost;
  if (!notifications) {
    rt::log::error(target, "notification stream failed: " + notifications.error().message());
  } else {
    ending = co_await self.serve(notifications.value(), commands);
  }
  if (ending == Ending::link_lost) rt::log::warn(target, "trainer connection lost");
  co_await self.finish();
}

rt::Task<Driver::Ending> Driver::serve(central::NotificationStream& notifications,
                                       rt::QueueReceiver<Command>& commands) {
  auto executor = co_await rt::asio::this_coro::executor;
  rt::Waker waker(executor);
  rt::Ticker ticker(executor, timing_.connection_check);
  rt::Alarm alarm(executor);
  WriteInFlight written{in_flight_};
  // Everything the task waits on, in one place.
  enum Source : std::size_t { notification, command, write_done, time, tick };
  for (;;) {
    start_next_write(executor);
    if (session_.link_stuck()) co_return Ending::link_lost;
    alarm.set(next_deadline());
    const auto source = co_await rt::next_ready(waker, notifications, commands, written, alarm, ticker);
    switch (source) {
      case notification: {
        auto next = notifications.try_receive();
        if (!next) co_return Ending::link_lost;  // the central ended the stream: the link is gone
        on_notification(*next);
        break;
      }
      case command: {
        auto next = commands.try_receive();
        if (!next || !on_command(*next)) co_return Ending::by_owner;
        break;
      }
      case write_done: {
        const auto outcome = std::exchange(in_flight_, nullptr);
        session_.on_written(outcome->id, *outcome->status, rt::Clock::now());
        break;
      }
      case time:
        on_time();
        break;
      default:
        ticker.try_tick();
        if (!co_await check_connection()) co_return Ending::link_lost;
    }
  }
}

bool Driver::on_command(const Command& command) {
  if (std::holds_alternative<Disconnect>(command)) return false;
  if (const auto* set = std::get_if<SetMode>(&command)) session_.set_mode(set->mode);
  if (const auto* set = std::get_if<SetWeight>(&command)) session_.set_weight(set->kg);
  return true;
}

// The write runs beside the loop, which keeps reading commands and
// notifications while the trainer takes its time.
void Driver::start_next_write(const rt::Executor& executor) {
  auto write = session_.next(rt::Clock::now());
  if (!write) return;
  in_flight_ = std::make_shared<WriteOutcome>();
  in_flight_->id = write->id;
  auto outcome = in_flight_;  // a named local: the coroutine takes it by value
  rt::detach(executor, write_in_background(peripheral_, std::move(*write), std::move(outcome)));
}

// An abandoned write (timed out) may still finish later; its outcome then
// goes nowhere.
rt::Task<void> Driver::write_in_background(central::PeripheralPtr peripheral, ControlWrite write,
                                           std::shared_ptr<WriteOutcome> outcome) {
  outcome->status = co_await peripheral->write_with_response(write.characteristic, std::move(write.bytes));
  outcome->done.set();
}

std::optional<rt::Clock::time_point> Driver::next_deadline() const {
  std::optional<rt::Clock::time_point> bike_data_stale;
  if (bike_data_at_) bike_data_stale = *bike_data_at_ + timing_.bike_data_stale;
  return earliest(session_.deadline(), bike_data_stale);
}

void Driver::on_time() {
  const auto now = rt::Clock::now();
  session_.on_time(now);
  if (bike_data_at_ && now >= *bike_data_at_ + timing_.bike_data_stale) {
    bike_data_at_.reset();
    telemetry_tx_.modify([](Telemetry& t) { t.cadence = 0.0f; });
  }
}

rt::Task<bool> Driver::check_connection() {
  const auto connected = co_await peripheral_->is_connected();
  if (!connected || !connected.value()) co_return false;
  // Crank data that stopped arriving no longer vouches for the cadence shown.
  const bool crank_stale = crank_seen_ && crank_cadence_.current(timing_.now()) == 0.0f;
  telemetry_tx_.modify([&](Telemetry& t) {
    if (crank_stale) t.cadence = 0.0f;
  });
  co_return true;
}

// Also reached when the notification stream could not be opened: the trainer
// is still connected then, and a link left open locks every other app out.
rt::Task<void> Driver::finish() {
  (void)co_await peripheral_->disconnect();
  telemetry_tx_.send(Telemetry{});
}

void Driver::on_notification(const central::Notification& notification) {
  const auto& uuid = notification.characteristic;
  if (uuid == central::uuids::indoor_bike_data) {
    on_indoor_bike_data(notification.value);
  } else if (uuid == central::uuids::cycling_power_measurement) {
    on_cycling_power(notification.value);
  } else if (uuid == central::uuids::fitness_machine_control_point) {
    log_ftms_response(notification.value);
    session_.on_answer(notification.value, rt::Clock::now());
  } else if (uuid == central::uuids::wahoo_trainer_control) {
    rt::log::debug(target, "Wahoo control point response", {{"value", rt::byte_list(notification.value)}});
    session_.on_answer(notification.value, rt::Clock::now());
  }
}

// With a Cycling Power Measurement the trainer reports power there. Cadence
// comes from Indoor Bike Data until a crank pair has been seen on this link,
// as some trainers send Cycling Power without one.
void Driver::on_indoor_bike_data(const std::vector<std::uint8_t>& value) {
  const auto data = ftms::parse_indoor_bike_data(value);
  if (!data) return;
  const bool power_from_here = !characteristics_.cycling_power;
  const bool cadence_from_here = !crank_seen_ && data->cadence;
  if (cadence_from_here) bike_data_at_ = rt::Clock::now();
  telemetry_tx_.modify([&](Telemetry& t) {
    if (data->speed_kmh) t.speed_kmh = data->speed_kmh;
    if (power_from_here && data->power) t.power = *data->power;
    if (cadence_from_here) t.cadence = *data->cadence;
  });
}

void Driver::on_cycling_power(const std::vector<std::uint8_t>& value) {
  const auto measurement = codec::cps::parse_measurement(value);
  if (!measurement) return;
  std::optional<float> cadence;
  if (const auto& crank = measurement->crank) {
    crank_seen_ = true;
    bike_data_at_.reset();
    cadence = crank_cadence_.update(crank->revolutions, crank->event_time, timing_.now());
  }
  telemetry_tx_.modify([&](Telemetry& t) {
    t.power = measurement->power;
    if (cadence) t.cadence = *cadence;
  });
}

}  // namespace trainer::ble
