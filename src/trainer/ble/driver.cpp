#include "trainer/ble/driver.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <variant>

#include "runtime/alarm.hpp"
#include "runtime/limits.hpp"
#include "runtime/log.hpp"
#include "runtime/next_ready.hpp"
#include "runtime/task.hpp"
#include "runtime/text.hpp"
#include "runtime/ticker.hpp"
#include "trainer/model/debug_text.hpp"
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

std::string notice_text(const std::string& name, const ControlNotice& notice) {
  using Kind = ControlNotice::Kind;
  const auto result = std::to_string(notice.result);
  switch (notice.kind) {
    case Kind::refused_control:
      return "trainer " + name + " refused control (result " + result + "): another app may be controlling it";
    case Kind::rejected_target:
      return "trainer " + name + " rejected " + target_text(notice.mode) + " (result " + result + ")";
    case Kind::unsupported:
      return "trainer " + name + " does not support " + (std::holds_alternative<Erg>(notice.mode) ? "erg" : "grade");
    case Kind::cannot_take:
      return "trainer " + name + " cannot take " + target_text(notice.mode) + ": " + notice.reason + "; still trying";
    case Kind::taken_over:
      return "trainer " + name + ": another app keeps changing its target; send a target to take it back";
  }
  return {};
}

// The session hears of resets and other apps only through the trainer's status.
TrainerCapabilities with_status(TrainerCapabilities capabilities, const TrainerCharacteristics& characteristics) {
  capabilities.status_notifications = capabilities.status_notifications && characteristics.ftms_status;
  return capabilities;
}

ControlSession::Report notice_report(std::string display_name, ReportError report_error) {
  if (!report_error) return {};
  return [name = std::move(display_name), report = std::move(report_error)](const ControlNotice& notice) {
    report(notice_text(name, notice));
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
               ControlProtocol control, Mode mode, float weight_kg, TrainerCapabilities capabilities,
               DriverTiming timing, ReportError report_error, bool mode_asked,
               std::shared_ptr<ControlHistory> history)
    : peripheral_(std::move(peripheral)),
      characteristics_(characteristics),
      telemetry_tx_(std::move(telemetry_tx)),
      control_tx_(std::move(control_tx)),
      timing_(std::move(timing)),
      session_(control,
               control == ControlProtocol::Ftms ? characteristics.ftms_control : characteristics.wahoo_control, mode,
               weight_kg, with_status(capabilities, characteristics), timing_.control,
               notice_report(std::move(display_name), std::move(report_error))),
      history_(std::move(history)),
      outcomes_(rt::make_queue<WriteOutcome>(rt::limits::trainer_outcomes)) {
  // A trainer connected again goes on where its last link left off, with
  // the game's own target.
  if (history_) session_.resume(*history_, timing_.now());
  if (mode_asked) session_.set_mode(mode, timing_.now());
}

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
  data_at_ = timing_.now();
  // Everything the task waits on, in one place.
  enum Source : std::size_t { notification, command, write_done, time, tick };
  for (;;) {
    start_next_write(executor);
    publish_control();
    if (session_.link_stuck()) co_return Ending::link_lost;
    alarm.set(next_deadline());
    const auto source = co_await rt::next_ready(waker, notifications, commands, outcomes_.second, alarm, ticker);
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
        const auto outcome = outcomes_.second.try_receive();
        if (outcome) session_.on_written(outcome->id, outcome->status, timing_.now());
        break;
      }
      case time:
        if (!on_time()) co_return Ending::silent;
        break;
      default:
        ticker.try_tick();
        if (!on_time()) co_return Ending::silent;
        if (!co_await check_connection()) co_return Ending::link_lost;
    }
  }
}

bool Driver::on_command(const Command& command) {
  if (std::holds_alternative<Disconnect>(command)) return false;
  if (const auto* set = std::get_if<SetMode>(&command)) session_.set_mode(set->mode, timing_.now());
  if (const auto* set = std::get_if<SetWeight>(&command)) session_.set_weight(set->kg, timing_.now());
  return true;
}

// The write runs beside the loop, which keeps reading commands and
// notifications while the trainer takes its time.
void Driver::start_next_write(const rt::Executor& executor) {
  auto write = session_.next(timing_.now());
  if (!write) return;
  rt::detach(executor, write_in_background(peripheral_, std::move(*write), outcomes_.first));
}

// An abandoned write (timed out) may still finish later; the session then
// ignores its outcome.
rt::Task<void> Driver::write_in_background(central::PeripheralPtr peripheral, ControlWrite write,
                                           rt::QueueSender<WriteOutcome> outcomes) {
  auto status = co_await peripheral->write_with_response(write.characteristic, std::move(write.bytes));
  outcomes.try_send(WriteOutcome{write.id, std::move(status)});
}

std::optional<rt::Clock::time_point> Driver::next_deadline() const {
  const auto silence = data_at_ + (data_stale_ ? timing_.data_dead : timing_.data_stale);
  std::optional<rt::Clock::time_point> bike_cadence_stale;
  if (bike_cadence_at_) bike_cadence_stale = *bike_cadence_at_ + timing_.data_stale;
  return earliest(earliest(session_.deadline(), silence), bike_cadence_stale);
}

bool Driver::on_time() {
  const auto now = timing_.now();
  session_.on_time(now);
  if (bike_cadence_at_ && now >= *bike_cadence_at_ + timing_.data_stale) {
    bike_cadence_at_.reset();
    telemetry_tx_.modify([](Telemetry& t) { t.cadence = 0.0f; });
  }
  const auto silent_for = now - data_at_;
  if (silent_for >= timing_.data_dead) {
    rt::log::warn(target, "trainer sent no data for 10 s: reconnecting");
    return false;
  }
  if (silent_for >= timing_.data_stale && !data_stale_) {
    data_stale_ = true;
    rt::log::warn(target, "trainer sent no data for 3 s");
    // Cadence goes with the power it came with, from crank data or not.
    telemetry_tx_.modify([](Telemetry& t) {
      t.power = 0;
      t.cadence = 0.0f;
      t.speed_kmh.reset();
    });
  }
  return true;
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

void Driver::publish_control() {
  auto status = session_.status();
  if (status != control_tx_.current()) control_tx_.send(std::move(status));
}

// Also reached when the notification stream could not be opened: the trainer
// is still connected then, and a link left open locks every other app out.
rt::Task<void> Driver::finish() {
  if (history_) *history_ = session_.history();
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
    session_.on_answer(notification.value, timing_.now());
  } else if (uuid == central::uuids::wahoo_trainer_control) {
    rt::log::debug(target, "Wahoo control point response", {{"value", rt::byte_list(notification.value)}});
    session_.on_answer(notification.value, timing_.now());
  } else if (uuid == central::uuids::fitness_machine_status) {
    rt::log::debug(target, "trainer status", {{"value", rt::byte_list(notification.value)}});
    session_.on_status(notification.value, timing_.now());
  }
}

// With a Cycling Power Measurement the trainer reports power there. Cadence
// comes from Indoor Bike Data until a crank pair has been seen on this link,
// as some trainers send Cycling Power without one.
void Driver::on_indoor_bike_data(const std::vector<std::uint8_t>& value) {
  const auto data = ftms::parse_indoor_bike_data(value);
  if (!data) return;
  heard_data();
  const bool power_from_here = !characteristics_.cycling_power;
  const bool cadence_from_here = !crank_seen_ && data->cadence;
  if (cadence_from_here) bike_cadence_at_ = data_at_;
  telemetry_tx_.modify([&](Telemetry& t) {
    t.data_at = data_at_;
    if (data->speed_kmh) t.speed_kmh = data->speed_kmh;
    if (power_from_here && data->power) t.power = *data->power;
    if (cadence_from_here) t.cadence = *data->cadence;
  });
}

void Driver::on_cycling_power(const std::vector<std::uint8_t>& value) {
  const auto measurement = codec::cps::parse_measurement(value);
  if (!measurement) return;
  heard_data();
  std::optional<float> cadence;
  if (const auto& crank = measurement->crank) {
    crank_seen_ = true;
    bike_cadence_at_.reset();
    cadence = crank_cadence_.update(crank->revolutions, crank->event_time, timing_.now());
  }
  telemetry_tx_.modify([&](Telemetry& t) {
    t.data_at = data_at_;
    t.power = measurement->power;
    if (cadence) t.cadence = *cadence;
  });
}

void Driver::heard_data() {
  data_at_ = timing_.now();
  data_stale_ = false;
}

}  // namespace trainer::ble
