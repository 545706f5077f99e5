#include "trainer/ble/trainer_connect.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "runtime/log.hpp"
#include "runtime/queue.hpp"
#include "runtime/task.hpp"
#include "runtime/watch.hpp"
#include "trainer/ble/capability_reads.hpp"
#include "trainer/ble/connect_and_subscribe.hpp"
#include "trainer/ble/discovery.hpp"
#include "trainer/ble/trainer_characteristics.hpp"

namespace trainer::ble {

rt::Task<rt::Result<TrainerHandle>> connect(central::Central& central, std::string target, Mode mode,
                                            float weight_kg, DriverTiming timing, ReportError report_error,
                                            bool mode_asked, std::shared_ptr<ControlHistory> history) {
  auto found = co_await find_or_scan(central, std::move(target));
  if (!found) co_return found.error();
  auto connected = co_await connect_peripheral(std::move(found->peripheral), std::move(found->display_name), mode,
                                               weight_kg, std::move(timing), std::move(report_error), mode_asked,
                                               std::move(history));
  if (connected) connected->id = std::move(found->address);
  co_return connected;
}

rt::Task<rt::Result<TrainerHandle>> connect_peripheral(central::PeripheralPtr peripheral, std::string display_name,
                                                       Mode mode, float weight_kg, DriverTiming timing,
                                                       ReportError report_error, bool mode_asked,
                                                       std::shared_ptr<ControlHistory> history) {
  std::optional<TrainerCharacteristics> known;  // the characteristics the driver knows
  const SubscriptionChoice choose = [&](const std::vector<central::Characteristic>& all)
      -> rt::Result<Subscriptions> {
    known = TrainerCharacteristics::from(all);
    if (!known->has_power_source()) {
      return rt::Error("'" + display_name + "' exposes neither Cycling Power nor FTMS data");
    }
    return known->subscriptions();
  };
  auto opened = co_await connect_and_subscribe(*peripheral, choose);
  if (!opened) co_return opened.error();
  TrainerCharacteristics& characteristics = *known;
  // The bridge works without the trainer's status, only less well informed.
  if (!opened->empty()) characteristics.ftms_status.reset();
  const auto control = characteristics.control();
  TrainerCapabilities capabilities;
  if (control == ControlProtocol::Ftms) capabilities = co_await read_capabilities(*peripheral, peripheral->characteristics());
  capabilities.status_notifications = characteristics.ftms_status.has_value();
  rt::log::info(rt::log::trainer_ble, "trainer connected",
                {{"device", display_name}, {"control", std::string(debug_text(control))}});

  auto [commands_tx, commands_rx] = rt::make_queue<Command>(command_queue_capacity);
  Telemetry initial;
  initial.connected = true;
  initial.device = display_name;
  initial.control = control;
  initial.data_at = timing.now();  // silence counts from the link's start
  auto [telemetry_tx, telemetry_rx] = rt::make_watch(std::move(initial));
  auto [control_tx, control_rx] = rt::make_watch(ControlStatus{});
  Driver driver(std::move(peripheral), display_name, characteristics, std::move(telemetry_tx),
                std::move(control_tx), control, mode, weight_kg, capabilities, std::move(timing),
                std::move(report_error), mode_asked, std::move(history));
  auto task = rt::spawn(co_await rt::asio::this_coro::executor, Driver::run(std::move(driver), std::move(commands_rx)));
  co_return TrainerHandle(std::move(commands_tx), std::move(telemetry_rx), std::move(control_rx), std::move(task));
}

}  // namespace trainer::ble
