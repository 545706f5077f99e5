#include "spokewire/protocol/state_text.hpp"

#include <cmath>
#include <variant>

#include <nlohmann/json.hpp>

#include "spokewire/protocol/json_text.hpp"

namespace spokewire {
namespace {

using nlohmann::json;  // objects are std::map: keys come out in byte order

// Widened before it is written, as every 32-bit float the bridge sends.
json float_json(float value) {
  if (!std::isfinite(value)) return nullptr;
  return static_cast<double>(value);
}

// "mode" with "erg_watts" or "grade"; the other is null.
json mode_object(const trainer::Mode& mode) {
  json object = json::object();
  if (const auto* erg = std::get_if<trainer::Erg>(&mode)) {
    object["mode"] = "erg";
    object["erg_watts"] = erg->watts;
    object["grade"] = nullptr;
  } else {
    object["mode"] = "sim";
    object["erg_watts"] = nullptr;
    object["grade"] = float_json(std::get<trainer::Sim>(mode).grade_pct);
  }
  return object;
}

json power_range_json(const std::optional<trainer::PowerRange>& range) {
  if (!range) return nullptr;
  return json::array({range->min_w, range->max_w, range->step_w});
}

json offers_json(const trainer::ControlStatus& status) {
  json offers = json::array();
  if (status.offers_erg) offers.push_back("erg");
  if (status.offers_grade) offers.push_back("grade");
  return offers;
}

json trainer_object(const TrainerReport& trainer) {
  json object = json::object();
  object["id"] = trainer.id;
  object["name"] = trainer.name;
  object["protocol"] = std::string(trainer::json_name(trainer.protocol));
  object["control"] = trainer::control_state_name(trainer.control.control);
  object["confirmed"] = trainer.control.confirmed ? mode_object(*trainer.control.confirmed) : json(nullptr);
  object["power_range"] = power_range_json(trainer.control.power_range);
  object["offers"] = offers_json(trainer.control);
  return object;
}

}  // namespace

std::string state_text(const StateReport& report) {
  json message = mode_object(report.mode);
  message["connecting"] = report.connecting ? json(*report.connecting) : json(nullptr);
  message["scanning"] = report.scanning;
  message["sim_power"] = report.sim_power;
  message["trainer"] = report.trainer ? trainer_object(*report.trainer) : json(nullptr);
  message["weight_kg"] = float_json(report.weight_kg);
  message["t"] = "state";
  return compact_json(message);
}

}  // namespace spokewire
