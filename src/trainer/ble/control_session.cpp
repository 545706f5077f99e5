#include "trainer/ble/control_session.hpp"

#include <utility>
#include <variant>

#include "runtime/log.hpp"
#include "runtime/text.hpp"
#include "trainer/codec/ftms.hpp"
#include "trainer/codec/round_saturate.hpp"
#include "trainer/codec/wahoo.hpp"
#include "trainer/model/command.hpp"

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

constexpr std::uint8_t result_success = 0x01;
// FTMS "control not permitted": the trainer no longer counts this bridge as
// its controller (another app took over, or the trainer restarted).
constexpr std::uint8_t result_not_permitted = 0x05;

// The central still holds an earlier write that it never finished (BlueZ's
// InProgress, "operation already in progress").
bool found_write_pending(const rt::Error& error) {
  const auto text = rt::ascii_lowercase(error.message());
  return text.find("operation already in progress") != std::string::npos ||
         text.find("error.inprogress") != std::string::npos;
}

std::string mode_command(const Mode& mode) { return debug_text(Command{SetMode{mode}}); }

}  // namespace

ControlSession::ControlSession(ControlProtocol protocol, std::optional<central::Uuid> characteristic, Mode mode,
                               float weight_kg, ControlTiming timing, RefusedControl refused)
    : protocol_(protocol),
      characteristic_(std::move(characteristic)),
      timing_(timing),
      refused_(std::move(refused)),
      mode_(mode),
      mode_pending_(needs_gate()),
      weight_kg_(weight_kg) {}

void ControlSession::set_mode(Mode mode) {
  mode_ = mode;
  mode_pending_ = needs_gate();
  setup_mode_ = false;
}

void ControlSession::set_weight(float kg) { weight_kg_ = kg; }

bool ControlSession::weight_due() const {
  return protocol_ == ControlProtocol::Wahoo && sim_armed_ && weight_kg_ != armed_weight_kg_;
}

std::optional<ControlWrite> ControlSession::next(rt::Clock::time_point now) {
  if (procedure_ || !characteristic_) return std::nullopt;
  if (!mode_pending_ && !weight_due()) return std::nullopt;
  if (!granted_) {
    // Only a target asks for control; a weight is sent once armed, and
    // arming needs control already.
    if (!mode_pending_) return std::nullopt;
    if (gate_asked_at_ && now < *gate_asked_at_ + timing_.control_retry) return std::nullopt;
    gate_asked_at_ = now;
    if (protocol_ == ControlProtocol::Ftms) return start(Step::gain_control, ftms::request_control(), "RequestControl", now);
    return start(Step::gain_control, wahoo::unlock(), "Unlock", now);
  }
  if (protocol_ == ControlProtocol::Ftms && !started_) {
    started_ = true;
    return start(Step::start, ftms::start_or_resume(), "StartOrResume", now);
  }
  if (mode_pending_) {
    const bool must_arm = protocol_ == ControlProtocol::Wahoo && std::holds_alternative<Sim>(mode_) && !sim_armed_;
    if (!must_arm) return start_target(now);
    auto write = start(Step::arm, wahoo::set_sim_mode(weight_kg_, rolling_resistance, wind_resistance),
                       mode_command(mode_), now);
    procedure_->command = pending_command();
    procedure_->weight_kg = weight_kg_;
    return write;
  }
  auto write = start(Step::arm, wahoo::set_sim_mode(weight_kg_, rolling_resistance, wind_resistance),
                     debug_text(Command{SetWeight{weight_kg_}}), now);
  procedure_->command = procedure_->name;
  procedure_->weight_kg = weight_kg_;
  procedure_->for_weight = true;
  return write;
}

ControlWrite ControlSession::start(Step step, std::vector<std::uint8_t> bytes, std::string name,
                                   rt::Clock::time_point now) {
  const std::uint8_t opcode = bytes.empty() ? 0 : bytes.front();
  procedure_ = Procedure{.step = step, .opcode = opcode, .name = std::move(name), .id = ++last_id_, .sent_at = now};
  return ControlWrite{last_id_, *characteristic_, std::move(bytes)};
}

ControlWrite ControlSession::start_target(rt::Clock::time_point now) {
  const auto command = pending_command();
  mode_pending_ = false;
  setup_mode_ = false;
  std::vector<std::uint8_t> bytes;
  if (protocol_ == ControlProtocol::Ftms) {
    if (const auto* erg = std::get_if<Erg>(&mode_)) {
      bytes = ftms::set_target_power(codec::saturate<std::int16_t>(erg->watts));
    } else {
      bytes = ftms::set_indoor_bike_simulation(wind_mps, std::get<Sim>(mode_).grade_pct, rolling_resistance,
                                               wind_resistance);
    }
  } else if (const auto* erg = std::get_if<Erg>(&mode_)) {
    sim_armed_ = false;  // the trainer leaves simulation for ERG
    bytes = wahoo::set_erg_mode(erg->watts);
  } else {
    bytes = wahoo::set_sim_grade(std::get<Sim>(mode_).grade_pct);
  }
  auto write = start(Step::target, std::move(bytes), mode_command(mode_), now);
  procedure_->command = command;
  return write;
}

void ControlSession::on_written(std::uint64_t id, const rt::Status& status, rt::Clock::time_point now) {
  if (!procedure_ || procedure_->id != id || procedure_->acknowledged_at) return;
  if (!status) {
    stuck_writes_ = found_write_pending(status.error()) ? stuck_writes_ + 1 : 0;
    finish(status.error());
    return;
  }
  stuck_writes_ = 0;
  procedure_->acknowledged_at = now;
  if (procedure_->step == Step::arm) {
    sim_armed_ = true;
    armed_weight_kg_ = procedure_->weight_kg;
  }
  finish_if_done();
}

void ControlSession::on_answer(const std::vector<std::uint8_t>& value, rt::Clock::time_point) {
  if (!procedure_ || procedure_->answer) return;
  if (protocol_ == ControlProtocol::Ftms) {
    const auto response = ftms::interpret_response(value);
    if (const auto* ok = std::get_if<ftms::Ok>(&response); ok && ok->request == procedure_->opcode) {
      procedure_->answer = result_success;
    } else if (const auto* no = std::get_if<ftms::Rejected>(&response); no && no->request == procedure_->opcode) {
      procedure_->answer = no->result;
    }
  } else if (const auto answer = wahoo::interpret_response(value); answer && answer->request == procedure_->opcode) {
    procedure_->answer = answer->result;
  }
  finish_if_done();
}

void ControlSession::on_time(rt::Clock::time_point now) {
  if (!procedure_) return;
  if (!procedure_->acknowledged_at) {
    if (now < procedure_->sent_at + timing_.write_timeout) return;
    ++stuck_writes_;
    finish(rt::Error("write timed out"));
    return;
  }
  if (procedure_->answer || now < *procedure_->acknowledged_at + timing_.answer_timeout) return;
  rt::log::warn(target, "trainer did not answer " + procedure_->name);
  finish(std::nullopt);
}

std::optional<rt::Clock::time_point> ControlSession::deadline() const {
  if (procedure_) {
    if (!procedure_->acknowledged_at) return procedure_->sent_at + timing_.write_timeout;
    if (!procedure_->answer) return *procedure_->acknowledged_at + timing_.answer_timeout;
    return std::nullopt;
  }
  if (mode_pending_ && !granted_ && gate_asked_at_) return *gate_asked_at_ + timing_.control_retry;
  return std::nullopt;
}

void ControlSession::finish_if_done() {
  if (procedure_ && procedure_->acknowledged_at && procedure_->answer) finish(std::nullopt);
}

void ControlSession::finish(const std::optional<rt::Error>& failure) {
  const auto done = std::move(*procedure_);
  procedure_.reset();
  switch (done.step) {
    case Step::gain_control: {
      // FTMS must indicate the outcome of Request Control; a Wahoo trainer
      // that took the unlock without answering is taken as unlocked.
      const bool unanswered_unlock = protocol_ == ControlProtocol::Wahoo && !done.answer;
      if (!failure && (done.answer == result_success || unanswered_unlock)) {
        granted_ = true;
        started_ = false;
        return;
      }
      if (failure) {
        fail_pending_target(*failure);
        return;
      }
      if (!done.answer) {
        fail_pending_target(rt::Error("control request not answered"));
        return;
      }
      if (refused_) refused_(*done.answer);
      fail_pending_target(rt::Error("control refused (result " + std::to_string(*done.answer) + ")"));
      return;
    }
    case Step::start:
      if (failure) fail_pending_target(*failure);
      return;
    case Step::arm:
      if (!failure) return;
      if (done.for_weight) {
        armed_weight_kg_ = done.weight_kg;  // that weight is given up; the next arming carries the newest
        warn_failed(done.command, *failure);
      } else {
        fail_pending_target(*failure);
      }
      return;
    case Step::target:
      if (failure) warn_failed(done.command, *failure);
      if (done.answer == result_not_permitted && protocol_ == ControlProtocol::Ftms) {
        granted_ = false;  // asked for again, at once, before the next target
        gate_asked_at_.reset();
      }
      return;
  }
}

// A step the pending target depended on failed, so the target fails with it.
void ControlSession::fail_pending_target(const rt::Error& error) {
  if (!mode_pending_) return;
  warn_failed(pending_command(), error);
  mode_pending_ = false;
  setup_mode_ = false;
}

std::optional<std::string> ControlSession::pending_command() const {
  if (setup_mode_) return std::nullopt;
  return mode_command(mode_);
}

void ControlSession::warn_failed(const std::optional<std::string>& command, const rt::Error& error) const {
  if (command) {
    rt::log::warn(target, "trainer command " + *command + " failed: " + error.message());
  } else {
    rt::log::warn(target, "trainer init failed: " + error.message());
  }
}

}  // namespace trainer::ble
