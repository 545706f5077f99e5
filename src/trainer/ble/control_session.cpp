#include "trainer/ble/control_session.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <variant>

#include "runtime/log.hpp"
#include "runtime/round_half_away.hpp"
#include "trainer/ble/still_pending.hpp"
#include "trainer/codec/ftms.hpp"
#include "trainer/codec/ftms_status.hpp"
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
// How many of the bridge's own latest targets a status echo may name.
constexpr std::size_t recent_target_count = 4;
// FTMS "control not permitted": the trainer no longer counts this bridge as
// its controller (another app took over, or the trainer restarted).
constexpr std::uint8_t result_not_permitted = 0x05;

std::string mode_command(const Mode& mode) { return debug_text(Command{SetMode{mode}}); }

bool same_kind(const Mode& a, const Mode& b) { return a.index() == b.index(); }

// The watts the trainer can take nearest to those asked for.
std::int16_t fit_to_range(std::uint16_t watts, const std::optional<PowerRange>& range) {
  if (!range || range->min_w > range->max_w) return codec::saturate<std::int16_t>(watts);
  const int min = range->min_w;
  const int max = range->max_w;
  const int step = std::max<int>(range->step_w, 1);
  const int clamped = std::clamp<int>(watts, min, max);
  int fitted = min + static_cast<int>(rt::round_half_away(static_cast<double>(clamped - min) / step)) * step;
  if (fitted > max) fitted -= step;
  if (clamped != watts) {
    rt::log::warn(target, "erg " + std::to_string(watts) + " W is outside the trainer's " + std::to_string(min) +
                              ".." + std::to_string(max) + " W: set " + std::to_string(fitted) + " W");
  }
  return static_cast<std::int16_t>(fitted);
}

}  // namespace

ControlSession::ControlSession(ControlProtocol protocol, std::optional<central::Uuid> characteristic, Mode mode,
                               float weight_kg, TrainerCapabilities capabilities, ControlTiming timing,
                               Report report)
    : protocol_(protocol),
      characteristic_(std::move(characteristic)),
      capabilities_(capabilities),
      timing_(timing),
      report_(std::move(report)),
      mode_(mode),
      target_dirty_(gated() && characteristic_),
      weight_kg_(weight_kg) {}

void ControlSession::set_mode(Mode mode) {
  if (!same_kind(mode, mode_)) unsupported_reported_ = false;
  from_setup_ = false;
  failure_logged_ = false;
  if (rejected_ && *rejected_ == mode) return;  // refused as it stands: not sent again
  rejected_.reset();
  mode_ = mode;
  target_dirty_ = gated() && characteristic_;
}

void ControlSession::set_weight(float kg) { weight_kg_ = kg; }

bool ControlSession::offered(const Mode& mode) const {
  return std::holds_alternative<Erg>(mode) ? capabilities_.offers_erg : capabilities_.offers_grade;
}

bool ControlSession::target_due(rt::Clock::time_point now) const {
  if (!target_dirty_ || !offered(mode_)) return false;
  return !rewrite_at_ || now >= *rewrite_at_;
}

bool ControlSession::weight_due() const {
  return protocol_ == ControlProtocol::Wahoo && sim_armed_ && weight_kg_ != armed_weight_kg_;
}

std::optional<ControlWrite> ControlSession::next(rt::Clock::time_point now) {
  if (procedure_ || !characteristic_ || !gated()) return std::nullopt;
  if (target_dirty_ && !offered(mode_)) report_unsupported();
  if (!target_due(now) && !weight_due()) return std::nullopt;
  if (retry_at_ && now < *retry_at_) return std::nullopt;
  if (!granted_) {
    control_state_ = ControlState::requesting;
    if (protocol_ == ControlProtocol::Ftms) return start(Step::gain_control, ftms::request_control(), "RequestControl", now);
    return start(Step::gain_control, wahoo::unlock(), "Unlock", now);
  }
  if (protocol_ == ControlProtocol::Ftms && !started_) {
    return start(Step::start, ftms::start_or_resume(), "StartOrResume", now);
  }
  const bool must_arm = protocol_ == ControlProtocol::Wahoo && std::holds_alternative<Sim>(mode_) && !sim_armed_;
  if (target_due(now) && !must_arm) return start_target(now);
  return start_arm(now);
}

ControlWrite ControlSession::start(Step step, std::vector<std::uint8_t> bytes, std::string name,
                                   rt::Clock::time_point now) {
  const std::uint8_t opcode = bytes.empty() ? 0 : bytes.front();
  procedure_ = Procedure{.step = step, .opcode = opcode, .name = std::move(name), .id = ++last_id_, .sent_at = now};
  return ControlWrite{last_id_, *characteristic_, std::move(bytes)};
}

// Arming carries the weight, for the grade that follows or for a new weight.
ControlWrite ControlSession::start_arm(rt::Clock::time_point now) {
  const auto name = target_due(now) ? mode_command(mode_) : debug_text(Command{SetWeight{weight_kg_}});
  auto write = start(Step::arm, wahoo::set_sim_mode(weight_kg_, rolling_resistance, wind_resistance), name, now);
  procedure_->weight_kg = weight_kg_;
  return write;
}

ControlWrite ControlSession::start_target(rt::Clock::time_point now) {
  target_dirty_ = false;
  if (protocol_ == ControlProtocol::Wahoo && std::holds_alternative<Erg>(mode_)) {
    sim_armed_ = false;  // the trainer leaves simulation for ERG
  }
  auto bytes = target_bytes(mode_);
  recent_targets_.push_back(bytes);
  if (recent_targets_.size() > recent_target_count) recent_targets_.pop_front();
  auto write = start(Step::target, std::move(bytes), mode_command(mode_), now);
  procedure_->mode = mode_;
  return write;
}

std::vector<std::uint8_t> ControlSession::target_bytes(const Mode& mode) const {
  const auto* erg = std::get_if<Erg>(&mode);
  if (protocol_ == ControlProtocol::Ftms) {
    if (erg) return ftms::set_target_power(fit_to_range(erg->watts, capabilities_.power_range));
    return ftms::set_indoor_bike_simulation(wind_mps, std::get<Sim>(mode).grade_pct, rolling_resistance,
                                            wind_resistance);
  }
  if (erg) return wahoo::set_erg_mode(erg->watts);
  return wahoo::set_sim_grade(std::get<Sim>(mode).grade_pct);
}

void ControlSession::on_written(std::uint64_t id, const rt::Status& status, rt::Clock::time_point now) {
  if (!procedure_ || procedure_->id != id || procedure_->acknowledged_at) return;
  if (!status) {
    stuck_writes_ = still_pending(status.error()) ? stuck_writes_ + 1 : 0;
    finish(status.error().message(), now);
    return;
  }
  stuck_writes_ = 0;
  procedure_->acknowledged_at = now;
  finish_if_done(now);
}

void ControlSession::on_answer(const std::vector<std::uint8_t>& value, rt::Clock::time_point now) {
  std::optional<std::uint8_t> request;
  std::uint8_t result = 0;
  if (protocol_ == ControlProtocol::Ftms) {
    const auto response = ftms::interpret_response(value);
    if (const auto* ok = std::get_if<ftms::Ok>(&response)) {
      request = ok->request;
      result = result_success;
    } else if (const auto* no = std::get_if<ftms::Rejected>(&response)) {
      request = no->request;
      result = no->result;
    }
  } else if (const auto answer = wahoo::interpret_response(value)) {
    request = answer->request;
    result = answer->result;
  }
  if (!request) return;
  if (procedure_ && !procedure_->answer && procedure_->opcode == *request) {
    procedure_->answer = result;
    finish_if_done(now);
  } else {
    on_late_answer(*request, result);
  }
}

// A success that comes after its step was given up on still counts.
void ControlSession::on_late_answer(std::uint8_t request, std::uint8_t result) {
  if (!abandoned_ || abandoned_->opcode != request || result != result_success) return;
  const auto done = std::move(*abandoned_);
  abandoned_.reset();
  rt::log::debug(target, "trainer answered " + done.name + " late");
  succeed(done);
}

void ControlSession::on_status(const std::vector<std::uint8_t>& value, rt::Clock::time_point now) {
  const auto status = ftms::parse_machine_status(value);
  if (!status || !gated()) return;
  if (std::holds_alternative<ftms::StatusReset>(*status)) {
    rt::log::warn(target, "trainer reset: setting it up again");
    forget_control(ControlState::none);
  } else if (std::holds_alternative<ftms::StatusControlLost>(*status)) {
    lose_control();
  } else if (const auto* power = std::get_if<ftms::StatusTargetPower>(&*status)) {
    if (!own_target(ftms::set_target_power(power->watts))) taken_over(now);
  } else if (const auto* sim = std::get_if<ftms::StatusSimulation>(&*status)) {
    if (!own_target(ftms::set_indoor_bike_simulation(sim->wind_mps, sim->grade_pct, sim->crr, sim->cw))) {
      taken_over(now);
    }
  } else if (std::holds_alternative<ftms::StatusTargetInclination>(*status) ||
             std::holds_alternative<ftms::StatusTargetResistance>(*status)) {
    taken_over(now);  // the bridge never sets these
  } else {
    rt::log::debug(target, "trainer status", {{"opcode", std::to_string(std::get<ftms::StatusOther>(*status).opcode)}});
  }
}

// The trainer echoes each target it takes, and the echo of one may come once
// the next is on its way.
bool ControlSession::own_target(const std::vector<std::uint8_t>& bytes) const {
  return std::find(recent_targets_.begin(), recent_targets_.end(), bytes) != recent_targets_.end();
}

void ControlSession::lose_control() {
  rt::log::warn(target, "trainer control lost: asking again");
  forget_control(ControlState::lost);
}

// The set-up and the wanted target are sent again, at once.
void ControlSession::forget_control(ControlState state) {
  granted_ = false;
  started_ = false;
  confirmed_.reset();
  control_state_ = state;
  target_dirty_ = !rejected_;
  retry_at_.reset();
  failures_ = 0;
}

void ControlSession::taken_over(rt::Clock::time_point now) {
  rt::log::warn(target, "trainer target changed by another app: setting it back");
  if (report_ && (!takeover_reported_at_ || now >= *takeover_reported_at_ + timing_.takeover_report)) {
    takeover_reported_at_ = now;
    report_({ControlNotice::Kind::taken_over, mode_});
  }
  confirmed_.reset();
  target_dirty_ = !rejected_;
  const auto earliest = rewrite_at_ ? *rewrite_at_ + timing_.takeover_rewrite : now;
  rewrite_at_ = std::max(now, earliest);
}

void ControlSession::report_unsupported() {
  if (unsupported_reported_) return;
  unsupported_reported_ = true;
  rt::log::warn(target, "trainer does not support " + std::string(std::holds_alternative<Erg>(mode_) ? "erg" : "grade"));
  if (report_) report_({ControlNotice::Kind::unsupported, mode_});
}

void ControlSession::on_time(rt::Clock::time_point now) {
  if (!procedure_) return;
  if (!procedure_->acknowledged_at) {
    if (now < procedure_->sent_at + timing_.write_timeout) return;
    ++stuck_writes_;
    finish("write timed out", now);
    return;
  }
  if (procedure_->answer || now < *procedure_->acknowledged_at + timing_.answer_timeout) return;
  abandoned_ = *procedure_;
  const auto done = std::move(*procedure_);
  procedure_.reset();
  fail(done, "trainer did not answer " + done.name, now);
}

bool ControlSession::wants_write() const { return (target_dirty_ && offered(mode_)) || weight_due(); }

// Only a write that is wanted makes a wait worth waking for.
std::optional<rt::Clock::time_point> ControlSession::blocked_until() const {
  if (!wants_write()) return std::nullopt;
  std::optional<rt::Clock::time_point> until = retry_at_;
  if (target_dirty_ && rewrite_at_ && (!until || *rewrite_at_ > *until)) until = rewrite_at_;
  return until;
}

std::optional<rt::Clock::time_point> ControlSession::deadline() const {
  if (procedure_) {
    if (!procedure_->acknowledged_at) return procedure_->sent_at + timing_.write_timeout;
    if (!procedure_->answer) return *procedure_->acknowledged_at + timing_.answer_timeout;
    return std::nullopt;
  }
  return blocked_until();
}

void ControlSession::finish_if_done(rt::Clock::time_point now) {
  if (procedure_ && procedure_->acknowledged_at && procedure_->answer) finish(std::nullopt, now);
}

void ControlSession::finish(const std::optional<std::string>& failure, rt::Clock::time_point now) {
  const auto done = std::move(*procedure_);
  procedure_.reset();
  if (failure) {
    fail(done, failed_text(done, *failure), now);
  } else if (done.answer == result_success) {
    succeed(done);
  } else {
    answered_no(done, *done.answer, now);
  }
}

void ControlSession::succeed(const Procedure& done) {
  failures_ = 0;
  failure_logged_ = false;
  retry_at_.reset();
  switch (done.step) {
    case Step::gain_control:
      granted_ = true;
      started_ = false;
      refusal_reported_ = false;
      control_state_ = ControlState::granted;
      return;
    case Step::start:
      started_ = true;
      return;
    case Step::arm:
      sim_armed_ = true;
      armed_weight_kg_ = done.weight_kg;
      return;
    case Step::target:
      confirmed_ = done.mode;
      // A late success of an earlier write of the same target needs no retry.
      if (done.mode == mode_ && done.id == last_id_) target_dirty_ = false;
      return;
  }
}

void ControlSession::answered_no(const Procedure& done, std::uint8_t result, rt::Clock::time_point now) {
  const bool ftms_target = protocol_ == ControlProtocol::Ftms && done.step == Step::target;
  if (ftms_target && result == result_not_permitted) {
    lose_control();
    return;
  }
  // Not supported, invalid parameter, operation failed: the trainer will not
  // take this target as it stands.
  if (ftms_target && result >= 0x02 && result <= 0x04) {
    if (done.mode != mode_) return;  // a newer target is on its way
    rejected_ = mode_;
    target_dirty_ = false;
    rt::log::warn(target, "trainer command " + done.name + " failed: rejected (result " + std::to_string(result) + ")");
    if (report_ && rejection_reported_ != mode_) report_({ControlNotice::Kind::rejected_target, mode_, result});
    rejection_reported_ = mode_;
    return;
  }
  if (done.step == Step::gain_control) {
    control_state_ = ControlState::refused;
    if (report_ && !refusal_reported_) report_({ControlNotice::Kind::refused_control, mode_, result});
    refusal_reported_ = true;
    fail(done, failed_text(done, "control refused (result " + std::to_string(result) + ")"), now);
    return;
  }
  fail(done, failed_text(done, "refused (result " + std::to_string(result) + ")"), now);
}

// The step is sent again after a wait that grows with each failure in a row.
void ControlSession::fail(const Procedure& done, const std::string& what, rt::Clock::time_point now) {
  ++failures_;
  auto wait = timing_.first_retry;
  for (int i = 1; i < failures_ && wait < timing_.longest_retry; ++i) wait *= 2;
  retry_at_ = now + std::min(wait, timing_.longest_retry);
  if (done.step == Step::target && done.mode == mode_) target_dirty_ = !rejected_;
  // A trainer that keeps failing is reported once per command, then at debug level.
  rt::log::event(failure_logged_ ? rt::log::Level::debug : rt::log::Level::warn, target, what);
  failure_logged_ = true;
}

std::string ControlSession::failed_text(const Procedure& done, const std::string& error) const {
  if (from_setup_) return "trainer init failed: " + error;
  const bool own_command = done.step == Step::target || done.step == Step::arm;
  return "trainer command " + (own_command ? done.name : mode_command(mode_)) + " failed: " + error;
}

ControlStatus ControlSession::status() const {
  ControlStatus status;
  status.control = control_state_;
  status.confirmed = confirmed_;
  status.wanted = mode_;
  status.power_range = capabilities_.power_range;
  status.inclination_range = capabilities_.inclination_range;
  status.resistance_range = capabilities_.resistance_range;
  status.offers_erg = capabilities_.offers_erg;
  status.offers_grade = capabilities_.offers_grade;
  status.offers_inclination = capabilities_.offers_inclination;
  status.offers_resistance = capabilities_.offers_resistance;
  return status;
}

}  // namespace trainer::ble
