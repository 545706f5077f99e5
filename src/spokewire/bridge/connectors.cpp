#include "spokewire/bridge/connectors.hpp"

#include <utility>

#include "spokewire/protocol/outbound.hpp"
#include "trainer/ble/trainer_connect.hpp"
#include "trainer/sensor/sensor_connect.hpp"

namespace spokewire {
namespace {

// The central is held by value in each attempt, so it outlives the attempt
// whoever drops the connectors first.
rt::Task<rt::Result<trainer::TrainerHandle>> connect_trainer(std::shared_ptr<central::Central> central,
                                                             std::string target, trainer::Mode mode,
                                                             float weight_kg, bool mode_asked,
                                                             std::shared_ptr<trainer::ble::ControlHistory> history,
                                                             GameBroadcast out) {
  trainer::ble::ReportError report_error = [out](const std::string& text) mutable {
    out.send(error_text(text));  // nobody listening is fine
  };
  trainer::ble::DriverTiming timing;
  co_return co_await trainer::ble::connect(*central, std::move(target), mode, weight_kg, std::move(timing),
                                           std::move(report_error), mode_asked, std::move(history));
}

rt::Task<rt::Result<trainer::sensor::SensorHandle>> connect_sensor(std::shared_ptr<central::Central> central,
                                                                   std::string id) {
  co_return co_await trainer::sensor::connect(*central, std::move(id));
}

}  // namespace

Connectors bluetooth_connectors(std::shared_ptr<central::Central> central, GameBroadcast out) {
  return Connectors{
      .trainer = [central, out](std::string target, trainer::Mode mode, float weight_kg, bool mode_asked,
                                std::shared_ptr<trainer::ble::ControlHistory> history) {
        return connect_trainer(central, std::move(target), mode, weight_kg, mode_asked, std::move(history), out);
      },
      .sensor = [central](std::string id) { return connect_sensor(central, std::move(id)); },
  };
}

}  // namespace spokewire
