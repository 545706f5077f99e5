#include "trainer/ble/driver.hpp"

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "runtime/log.hpp"
#include "runtime/next_ready.hpp"
#include "runtime/text.hpp"
#include "runtime/ticker.hpp"
#include "runtime/waker.hpp"
#include "trainer/codec/cps.hpp"
#include "trainer/codec/ftms.hpp"
#include "trainer/codec/round_saturate.hpp"
#include "trainer/codec/wahoo.hpp"

namespace trainer::ble {
namespace {

namespace ftms = codec::ftms;
namespace wahoo = codec::wahoo;
constexpr auto target = rt::log::trainer_ble;

// Road resistance the trainer simulates: no wind, typical tyres on a road,
// a rider's frontal drag in kg/m.
constexpr float wind_mps = 0.0f;
constexpr float rolling_resistance = 0.004f;
constexpr float wind_resistance = 0.51f;


void log_ftms_response(const std::vector<std::uint8_t>& value) {
  const auto response = ftms::interpret_response(value);
  if (const auto* ok = std::get_if<ftms::Ok>(&response)) {
    rt::log::debug(target, "FTMS command ok", {{"request", std::to_string(ok->request)}});
  } else if (const auto* rejected = std::get_if<ftms::Rejected>(&response)) {
    rt::log::warn(target, "FTMS command rejected",
                  {{"request", std::to_string(rejected->request)}, {"result", std::to_string(rejected->result)}});
  }
}

}  // namespace

Driver::Driver(central::PeripheralPtr peripheral, TrainerCharacteristics characteristics, rt::WatchSender<Telemetry> telemetry_tx,
               ControlProtocol control, Mode mode, float weight_kg, DriverTiming timing)
    : peripheral_(std::move(peripheral)),
      characteristics_(characteristics),
      telemetry_tx_(std::move(telemetry_tx)),
      control_(control),
      mode_(mode),
      weight_kg_(weight_kg),
      timing_(std::move(timing)) {}

rt::Task<void> Driver::run(Driver self, rt::QueueReceiver<Command> commands) {
  co_await self.init();
  auto notifications = co_await self.peripheral_->notifications();
  if (!notifications) {
    rt::log::error(target, "notification stream failed: " + notifications.error().message());
  } else {
    co_await self.serve(notifications.value(), commands);
  }
  co_await self.finish();
}

rt::Task<void> Driver::init() {
  const auto status = co_await set_up();
  if (!status) rt::log::warn(target, "trainer init failed: " + status.error().message());
}

// No step waits for the trainer's response to the previous one, only for its
// own write to complete.
rt::Task<rt::Status> Driver::set_up() {
  switch (control_) {
    case ControlProtocol::Ftms:
      if (auto status = co_await write(characteristics_.ftms_control, ftms::request_control()); !status) co_return status;
      if (auto status = co_await write(characteristics_.ftms_control, ftms::start_or_resume()); !status) co_return status;
      co_return co_await apply(SetMode{mode_});
    case ControlProtocol::Wahoo:
      if (auto status = co_await write(characteristics_.wahoo_control, wahoo::unlock()); !status) co_return status;
      co_return co_await apply(SetMode{mode_});
    case ControlProtocol::None:
    case ControlProtocol::Sim:
      break;
  }
  co_return rt::Status{};
}

rt::Task<void> Driver::serve(central::NotificationStream& notifications, rt::QueueReceiver<Command>& commands) {
  auto executor = co_await rt::asio::this_coro::executor;
  auto waker = std::make_shared<rt::Waker>(executor);
  notifications.set_waker(waker);
  commands.set_waker(waker);
  rt::Ticker ticker(executor, timing_.connection_check);
  enum Source : std::size_t { notification, command, tick };
  for (;;) {
    const auto source = co_await rt::next_ready<3>(
        *waker,
        {[&] { return notifications.ready(); }, [&] { return commands.ready(); }, [&] { return ticker.ready(); }},
        [&] { ticker.arm(waker); });
    switch (source) {
      case notification: {
        auto next = notifications.try_receive();
        if (!next) co_return;  // the stream ended
        on_notification(*next);
        break;
      }
      case command: {
        auto next = commands.try_receive();
        if (!next) co_return;  // every sender is gone
        if (!co_await on_command(std::move(*next))) co_return;
        break;
      }
      default:
        ticker.try_tick();
        if (!co_await check_connection()) co_return;
    }
  }
}

rt::Task<bool> Driver::on_command(Command command) {
  if (std::holds_alternative<Disconnect>(command)) co_return false;
  if (const auto* set = std::get_if<SetMode>(&command)) mode_ = set->mode;
  if (const auto* set = std::get_if<SetWeight>(&command)) weight_kg_ = set->kg;
  const auto status = co_await apply(command);
  if (!status) {
    rt::log::warn(target, "trainer command " + debug_text(command) + " failed: " + status.error().message());
  }
  co_return true;
}

rt::Task<bool> Driver::check_connection() {
  const auto connected = co_await peripheral_->is_connected();
  if (!connected || !connected.value()) {
    rt::log::warn(target, "trainer connection lost");
    co_return false;
  }
  // Crank data that stopped arriving no longer vouches for the cadence shown.
  const bool crank_stale = crank_cadence_.current(timing_.now()) == 0.0f;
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

rt::Task<rt::Status> Driver::apply(Command command) {
  switch (control_) {
    case ControlProtocol::Ftms: co_return co_await apply_ftms(std::move(command));
    case ControlProtocol::Wahoo: co_return co_await apply_wahoo(std::move(command));
    case ControlProtocol::None:
    case ControlProtocol::Sim:
      break;
  }
  co_return rt::Status{};
}

// Rider weight is not sent: an FTMS trainer takes only the grade.
rt::Task<rt::Status> Driver::apply_ftms(Command command) {
  const auto* set = std::get_if<SetMode>(&command);
  if (!set) co_return rt::Status{};
  if (const auto* erg = std::get_if<Erg>(&set->mode)) {
    co_return co_await write(characteristics_.ftms_control, ftms::set_target_power(codec::saturate<std::int16_t>(erg->watts)));
  }
  const float grade_pct = std::get<Sim>(set->mode).grade_pct;
  co_return co_await write(characteristics_.ftms_control,
                           ftms::set_indoor_bike_simulation(wind_mps, grade_pct, rolling_resistance, wind_resistance));
}

rt::Task<rt::Status> Driver::apply_wahoo(Command command) {
  if (const auto* set = std::get_if<SetMode>(&command)) {
    if (const auto* erg = std::get_if<Erg>(&set->mode)) {
      sim_armed_ = false;
      co_return co_await write(characteristics_.wahoo_control, wahoo::set_erg_mode(erg->watts));
    }
    if (!sim_armed_) {
      if (auto armed = co_await arm_wahoo_sim(); !armed) co_return armed;
    }
    co_return co_await write(characteristics_.wahoo_control, wahoo::set_sim_grade(std::get<Sim>(set->mode).grade_pct));
  }
  // An unarmed trainer gets the new weight with its next arming.
  if (std::holds_alternative<SetWeight>(command) && sim_armed_) co_return co_await arm_wahoo_sim();
  co_return rt::Status{};
}

// The trainer applies grades only once simulation carries the rider's weight.
rt::Task<rt::Status> Driver::arm_wahoo_sim() {
  auto status =
      co_await write(characteristics_.wahoo_control, wahoo::set_sim_mode(weight_kg_, rolling_resistance, wind_resistance));
  if (status) sim_armed_ = true;
  co_return status;
}

rt::Task<rt::Status> Driver::write(std::optional<central::Uuid> characteristic, std::vector<std::uint8_t> bytes) {
  if (!characteristic) co_return rt::Error("control characteristic missing");
  co_return co_await peripheral_->write_with_response(*characteristic, std::move(bytes));
}

void Driver::on_notification(const central::Notification& notification) {
  const auto& uuid = notification.characteristic;
  if (uuid == central::uuids::indoor_bike_data) {
    on_indoor_bike_data(notification.value);
  } else if (uuid == central::uuids::cycling_power_measurement) {
    on_cycling_power(notification.value);
  } else if (uuid == central::uuids::fitness_machine_control_point) {
    log_ftms_response(notification.value);
  } else if (uuid == central::uuids::wahoo_trainer_control) {
    rt::log::debug(target, "Wahoo control point response", {{"value", rt::byte_list(notification.value)}});
  }
}

// With a Cycling Power Measurement the trainer reports power and cadence
// there; Indoor Bike Data then only contributes speed.
void Driver::on_indoor_bike_data(const std::vector<std::uint8_t>& value) {
  const auto data = ftms::parse_indoor_bike_data(value);
  if (!data) return;
  const bool power_from_here = !characteristics_.cycling_power;
  telemetry_tx_.modify([&](Telemetry& t) {
    if (data->speed_kmh) t.speed_kmh = data->speed_kmh;
    if (!power_from_here) return;
    if (data->power) t.power = *data->power;
    if (data->cadence) t.cadence = *data->cadence;
  });
}

void Driver::on_cycling_power(const std::vector<std::uint8_t>& value) {
  const auto measurement = codec::cps::parse_measurement(value);
  if (!measurement) return;
  std::optional<float> cadence;
  if (const auto& crank = measurement->crank) {
    cadence = crank_cadence_.update(crank->revolutions, crank->event_time, timing_.now());
  }
  telemetry_tx_.modify([&](Telemetry& t) {
    t.power = measurement->power;
    if (cadence) t.cadence = *cadence;
  });
}

}  // namespace trainer::ble
