#include "spokewire/protocol/state_text.hpp"

#include <variant>

#include "spokewire/protocol/json_text.hpp"

namespace spokewire {
namespace {

// Room for a state with a trainer whose name and id are long.
constexpr std::size_t expected_size = 512;

// Keys come out in ascending byte order, as in every text the game gets.

// "erg_watts" and "grade", the one the mode does not use null; then "mode".
void mode_members(JsonWriter& out, const trainer::Mode& mode) {
  if (const auto* erg = std::get_if<trainer::Erg>(&mode)) {
    out.key("erg_watts").integer(erg->watts).key("grade").null().key("mode").text("erg");
  } else {
    // Widened before it is written, as every 32-bit float the bridge sends.
    const double grade = std::get<trainer::Sim>(mode).grade_pct;
    out.key("erg_watts").null().key("grade").number(grade).key("mode").text("sim");
  }
}

void trainer_object(JsonWriter& out, const TrainerReport& trainer) {
  const auto& control = trainer.control;
  out.begin_object().key("confirmed");
  if (control.confirmed) {
    out.begin_object();
    mode_members(out, *control.confirmed);
    out.end_object();
  } else {
    out.null();
  }
  out.key("control").text(trainer::control_state_name(control.control));
  out.key("id").text(trainer.id).key("name").text(trainer.name);
  out.key("offers").begin_array();
  if (control.offers_erg) out.text("erg");
  if (control.offers_grade) out.text("grade");
  out.end_array().key("power_range");
  if (control.power_range) {
    out.begin_array()
        .integer(control.power_range->min_w)
        .integer(control.power_range->max_w)
        .integer(control.power_range->step_w)
        .end_array();
  } else {
    out.null();
  }
  out.key("protocol").text(trainer::json_name(trainer.protocol)).end_object();
}

// In the order power, cadence, heart rate, speed.
void stale_array(JsonWriter& out, const StaleQuantities& stale) {
  out.begin_array();
  if (stale.power) out.text("power");
  if (stale.cadence) out.text("cadence");
  if (stale.heart_rate) out.text("heart_rate");
  if (stale.speed) out.text("speed");
  out.end_array();
}

}  // namespace

std::string state_text(const StateReport& report) {
  JsonWriter out(expected_size);
  out.begin_object().key("connecting");
  if (report.connecting) {
    out.text(*report.connecting);
  } else {
    out.null();
  }
  // "erg_watts", "grade" and "mode" sort between "connecting" and "scanning".
  mode_members(out, report.mode);
  out.key("scanning").boolean(report.scanning).key("sim_power").integer(report.sim_power).key("stale");
  stale_array(out, report.stale);
  out.key("t").text("state");
  out.key("trainer");
  if (report.trainer) {
    trainer_object(out, *report.trainer);
  } else {
    out.null();
  }
  out.key("weight_kg").number(static_cast<double>(report.weight_kg)).end_object();
  return std::move(out).take();
}

}  // namespace spokewire
