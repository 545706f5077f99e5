#include "trainer/ble/control_session.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <variant>

#include "runtime/log.hpp"
#include "trainer/ble/still_pending.hpp"
#include "trainer/codec/ftms.hpp"
#include "trainer/codec/ftms_constants.hpp"
#include "trainer/codec/ftms_status.hpp"
#include "trainer/codec/wahoo.hpp"

namespace trainer::ble {
namespace {

namespace ftms = codec::ftms;
namespace wahoo = codec::wahoo;
constexpr auto log_target = rt::log::trainer_ble;
using Level = rt::log::Level;
using State = TargetRecord::State;

// Road resistance the trainer simulates: no wind, typical tyres on a road,
// a rider's frontal drag in kg/m.
constexpr float wind_mps = 0.0f;
constexpr float rolling_resistance = 0.004f;
constexpr float wind_resistance = 0.51f;

constexpr std::uint8_t wahoo_success = 0x01;
// How many of the bridge's latest target writes a late echo may name.
constexpr std::size_t recent_write_count = 4;

// How the log names what a write carries: "erg 200 W", "rider weight 72.5 kg".
std::string weight_text(float kg) { return "rider weight " + float_text(kg) + " kg"; }

bool is_erg(const Mode& mode) { return std::holds_alternative<Erg>(mode); }

std::string result_text(std::uint8_t result) { return "result " + std::to_string(result); }

}  // namespace

ControlSession::ControlSession(ControlProtocol protocol, std::optional<central::Uuid> characteristic, Mode mode,
                               float weight_kg, TrainerCapabilities capabilities, ControlTiming timing,
                               Report report)
    : protocol_(protocol),
      characteristic_(std::move(characteristic)),
      capabilities_(capabilities),
      timing_(timing),
      report_(std::move(report)),
      weight_kg_(weight_kg) {
  target_.asked = mode;
  target_.fitted = fit_mode(mode, ranges());
  target_.state = offered(mode) ? State::due : State::unsupported;
  if (target_.state == State::unsupported && controllable()) {
    rt::log::debug(log_target, "trainer does not support the start-up " + target_text(mode));
  }
}

TargetRanges ControlSession::ranges() const {
  return {.power = capabilities_.power_range, .inclination = capabilities_.inclination_range};
}

bool ControlSession::controllable() const {
  return characteristic_ && (protocol_ == ControlProtocol::Ftms || protocol_ == ControlProtocol::Wahoo);
}

bool ControlSession::offered(const Mode& mode) const {
  return is_erg(mode) ? capabilities_.offers_erg : capabilities_.offers_grade;
}

void ControlSession::set_mode(Mode mode, rt::Clock::time_point now) {
  const bool same = mode == target_.asked;
  const bool was_setup = target_.from_setup;
  target_.from_setup = false;
  if (same) {
    switch (target_.state) {
      case State::held:
      case State::due:
      case State::writing:
        return;
      case State::refused:
        // The trainer said it will not take this target: only another
        // target from the game makes it worth writing one again. A refusal
        // of the start-up mode went unsaid: the game's own ask hears it.
        if (was_setup) break;
        return;
      case State::yielded:
        // The game takes its target back from the other app once for each
        // time it heard of it: a game that sends its target again and again
        // does not fight that app, but gets the trainer back once that app
        // has gone quiet.
        if (taken_over_untold() && !takeovers_.empty() && now < takeovers_.back() + timing_.takeover_window) return;
        target_.taken_back = true;
        takeovers_.clear();
        target_.state = State::due;
        target_.contested = false;
        target_.not_before.reset();
        return;
      case State::unsupported:
        if (was_setup) break;  // the game asks it now: it hears why not
        return;
    }
  } else {
    takeovers_.clear();
    unmet_since_ = now;
    // A new target has not been failing yet, whatever came before it.
    if (failing_since_) failing_since_ = now;
    last_failure_.clear();
    target_ = TargetRecord{.epoch = target_.epoch + 1, .asked = mode, .fitted = fit_mode(mode, ranges()),
                           .from_setup = false};
    const auto* erg = std::get_if<Erg>(&mode);
    const auto* fitted = std::get_if<Erg>(&target_.fitted);
    if (erg && fitted && erg->watts != fitted->watts && capabilities_.power_range &&
        (erg->watts < capabilities_.power_range->min_w || erg->watts > capabilities_.power_range->max_w)) {
      rt::log::warn(log_target, "erg " + std::to_string(erg->watts) + " W is outside the trainer's " +
                                    std::to_string(capabilities_.power_range->min_w) + ".." +
                                    std::to_string(capabilities_.power_range->max_w) + " W: set " +
                                    std::to_string(fitted->watts) + " W");
    }
  }
  if (offered(mode)) {
    target_.state = State::due;
    return;
  }
  target_.state = State::unsupported;
  if (!controllable()) return;
  const std::string kind = is_erg(mode) ? "erg" : "grade";
  rt::log::warn(log_target, "trainer does not support " + kind);
  // Once a minute for each kind, however often the game switches back to it.
  auto& told_at = unsupported_told_at_[mode.index()];
  if (!target_.tell_once("unsupported") || (told_at && now < *told_at + timing_.takeover_window)) return;
  told_at = now;
  tell({ControlNotice::Kind::unsupported, mode});
}

void ControlSession::set_weight(float kg, rt::Clock::time_point) { weight_kg_ = kg; }

ControlHistory ControlSession::history() const {
  return {.failures_in_row = failures_in_row_,
          .failing_since = failing_since_,
          .unmet_since = unmet_since_,
          .retry_at = retry_at_,
          .last_failure = last_failure_,
          .asked = target_.asked,
          .told = target_.told};
}

void ControlSession::resume(const ControlHistory& history, rt::Clock::time_point now) {
  failures_in_row_ = history.failures_in_row;
  retry_at_ = history.retry_at;
  failing_since_ = history.failing_since;
  if (history.asked != target_.asked) {
    // A new target has not been failing yet.
    if (failing_since_) failing_since_ = now;
    return;
  }
  unmet_since_ = history.unmet_since;
  last_failure_ = history.last_failure;
  target_.told = history.told;
}

// Only a grade feels the rider's weight.
bool ControlSession::weight_due() const {
  return protocol_ == ControlProtocol::Wahoo && armed_weight_kg_ && *armed_weight_kg_ != weight_kg_ &&
         !is_erg(target_.fitted);
}

// A Wahoo trainer takes grades once simulation is armed, and carries the
// rider's weight only in the arming.
bool ControlSession::arm_due() const {
  if (protocol_ != ControlProtocol::Wahoo) return false;
  const bool grade_waits = target_.state == State::due && !is_erg(target_.fitted) && !armed_weight_kg_;
  return grade_waits || weight_due();
}

std::vector<std::uint8_t> ControlSession::target_bytes() const {
  const auto* erg = std::get_if<Erg>(&target_.fitted);
  if (protocol_ == ControlProtocol::Ftms) {
    if (erg) return ftms::set_target_power(static_cast<std::int16_t>(erg->watts));
    return ftms::set_indoor_bike_simulation(wind_mps, std::get<Sim>(target_.fitted).grade_pct, rolling_resistance,
                                            wind_resistance);
  }
  if (erg) return wahoo::set_erg_mode(erg->watts);
  return wahoo::set_sim_grade(std::get<Sim>(target_.fitted).grade_pct);
}

// The step the trainer is due for, whatever the time: nothing while no target
// or weight is wanted.
std::optional<ControlSession::PlannedWrite> ControlSession::planned() const {
  const bool ftms = protocol_ == ControlProtocol::Ftms;
  if (target_.state != State::due && !weight_due()) return std::nullopt;
  switch (phase_) {
    case Phase::asking_control:
      return PlannedWrite{ControlStep::control, ftms ? ftms::request_control() : wahoo::unlock(),
                          ftms ? "RequestControl" : "Unlock"};
    case Phase::starting:
      return PlannedWrite{ControlStep::start, ftms::start_or_resume(), "StartOrResume"};
    case Phase::ready:
      break;
  }
  if (arm_due()) {
    // Arming carries the weight, for the grade that follows or for a new weight.
    const bool for_grade = target_.state == State::due && !is_erg(target_.fitted);
    return PlannedWrite{ControlStep::arm, wahoo::set_sim_mode(weight_kg_, rolling_resistance, wind_resistance),
                        for_grade ? target_text(target_.asked) : weight_text(weight_kg_)};
  }
  return PlannedWrite{ControlStep::target, target_bytes(), target_text(target_.asked)};
}

// The latest of the waits that keep a write back: a failure's back-off, a
// set-back's hold, an answer still owed to a write of the same kind.
std::optional<rt::Clock::time_point> ControlSession::earliest(const PlannedWrite& write) const {
  std::optional<rt::Clock::time_point> at = retry_at_;
  const auto later = [&at](std::optional<rt::Clock::time_point> t) {
    if (t && (!at || *t > *at)) at = t;
  };
  if (write.step == ControlStep::target) later(target_.not_before);
  for (const auto& stale : stale_answers_) {
    if (stale.opcode == write.bytes.front()) later(stale.until);
  }
  return at;
}

std::optional<ControlWrite> ControlSession::next(rt::Clock::time_point now) {
  if (!controllable() || procedure_) return std::nullopt;
  if (target_.state != State::held && !unmet_since_) unmet_since_ = now;
  std::erase_if(stale_answers_, [now](const StaleAnswer& stale) { return stale.until <= now; });
  auto write = planned();
  if (!write) return std::nullopt;
  if (const auto at = earliest(*write); at && now < *at) return std::nullopt;
  switch (write->step) {
    case ControlStep::control:
      control_state_ = ControlState::requesting;
      break;
    case ControlStep::start:
      break;
    case ControlStep::arm:
      // Arming puts the trainer into simulation afresh: it leaves ERG, and
      // a grade it held is written again after it.
      confirmed_before_write_ = confirmed_;
      confirmed_.reset();
      if (target_.state == State::held && !is_erg(target_.fitted)) target_.state = State::due;
      return begin(std::move(*write), now);
    case ControlStep::target:
      begin_target(now);
      break;
  }
  return begin(std::move(*write), now);
}

ControlWrite ControlSession::begin(PlannedWrite write, rt::Clock::time_point now) {
  procedure_ = Procedure{.step = write.step,
                         .opcode = write.bytes.front(),
                         .name = std::move(write.name),
                         .id = ++last_id_,
                         .generation = generation_,
                         .sent_at = now,
                         .epoch = target_.epoch,
                         .mode = target_.fitted,
                         .weight_kg = weight_kg_};
  return ControlWrite{last_id_, *characteristic_, std::move(write.bytes)};
}

void ControlSession::begin_target(rt::Clock::time_point now) {
  if (protocol_ == ControlProtocol::Wahoo && is_erg(target_.fitted)) {
    armed_weight_kg_.reset();  // the trainer leaves simulation for ERG
  }
  target_.bytes = target_bytes();
  // Until the trainer answers, it holds either target: none is confirmed.
  // What it held stays confirmed if it refuses the new one.
  confirmed_before_write_ = confirmed_;
  if (target_.bytes != held_bytes_) confirmed_.reset();
  // The trainer answered control and start since: what it took before control
  // was lost has echoed by now.
  for (auto& write : recent_writes_) {
    if (write.generation != generation_) write.echo_done();
  }
  // Its echo may come until shortly after its write times out; once
  // acknowledged, until shortly after its answer can no longer come.
  recent_writes_.push_back({target_.bytes, target_.fitted, generation_, now + timing_.write_timeout + timing_.echo_window});
  if (recent_writes_.size() > recent_write_count) recent_writes_.pop_front();
  target_.state = State::writing;
  if (target_.setting_back) last_set_back_ = now;
  target_.setting_back = false;
  echo_owed_ = protocol_ == ControlProtocol::Ftms && capabilities_.status_notifications;
  echo_for_ = target_.fitted;
  echo_until_.reset();
  echoed_.reset();
  overtaken_ = false;
}

void ControlSession::on_written(std::uint64_t id, const rt::Status& status, rt::Clock::time_point now) {
  if (!procedure_ || procedure_->id != id || procedure_->acknowledged_at) return;
  if (!status) {
    stuck_writes_ = still_pending(status.error()) ? stuck_writes_ + 1 : 0;
    auto done = std::move(*procedure_);
    done.may_have_landed = still_pending(status.error());
    procedure_.reset();
    if (done.generation == generation_) settle(done, ControlOutcome::write_error, status.error().message(), now);
    return;
  }
  stuck_writes_ = 0;
  procedure_->acknowledged_at = now;
  if (procedure_->step == ControlStep::target && !recent_writes_.empty() &&
      recent_writes_.back().echo_until != rt::Clock::time_point::min()) {  // not echoed already
    recent_writes_.back().echo_until = now + timing_.late_answer_window + timing_.echo_window;
  }
  if (procedure_->generation != generation_) {
    // Written before the trainer's reset or loss: its answer counts for nothing.
    if (!procedure_->answer) stale_answers_.push_back({procedure_->opcode, now + timing_.late_answer_window});
    procedure_.reset();
    return;
  }
  settle_if_done(now);
}

ControlOutcome ControlSession::outcome_of(std::uint8_t result) const {
  if (protocol_ == ControlProtocol::Ftms) return ftms_outcome(result);
  return result == wahoo_success ? ControlOutcome::success : ControlOutcome::wahoo_failure;
}

// "operation failed (result 4)"; a Wahoo trainer gives no reason.
std::string ControlSession::answer_text(ControlOutcome outcome, std::uint8_t result) const {
  if (outcome == ControlOutcome::wahoo_failure) return "refused (" + result_text(result) + ")";
  return std::string(outcome_name(outcome)) + " (" + result_text(result) + ")";
}

void ControlSession::on_answer(const std::vector<std::uint8_t>& value, rt::Clock::time_point now) {
  std::optional<std::uint8_t> request;
  std::uint8_t result = 0;
  if (protocol_ == ControlProtocol::Ftms) {
    const auto response = ftms::interpret_response(value);
    if (const auto* ok = std::get_if<ftms::Ok>(&response)) {
      request = ok->request;
      result = ftms::result::success;
    } else if (const auto* no = std::get_if<ftms::Rejected>(&response)) {
      request = no->request;
      result = no->result;
    }
  } else if (const auto answer = wahoo::interpret_response(value)) {
    request = answer->request;
    result = answer->result;
  }
  if (!request) return;
  const auto stale = std::find_if(stale_answers_.begin(), stale_answers_.end(), [&](const StaleAnswer& owed) {
    return owed.opcode == *request && owed.until > now;
  });
  if (stale != stale_answers_.end()) {
    stale_answers_.erase(stale);
    rt::log::debug(log_target, "answer from before the trainer's reset or loss ignored",
                   {{"request", std::to_string(*request)}});
    return;
  }
  if (!procedure_ || procedure_->opcode != *request || procedure_->answer) return;
  // The trainer takes writes in order: what it took before this one has echoed by now.
  const auto earlier = recent_writes_.end() - (procedure_->step == ControlStep::target && !recent_writes_.empty() ? 1 : 0);
  for (auto write = recent_writes_.begin(); write != earlier; ++write) write->echo_done();
  procedure_->answer = outcome_of(result);
  procedure_->result = result;
  settle_if_done(now);
}

void ControlSession::settle_if_done(rt::Clock::time_point now) {
  if (!procedure_ || !procedure_->acknowledged_at || !procedure_->answer) return;
  if (procedure_->generation != generation_) return;  // settled when acknowledged
  const auto done = std::move(*procedure_);
  procedure_.reset();
  settle(done, *done.answer, answer_text(*done.answer, done.result), now);
}

void ControlSession::settle(const Procedure& done, ControlOutcome outcome, const std::string& detail,
                            rt::Clock::time_point now) {
  if (outcome == ControlOutcome::success) {
    succeeded(done, now);
    return;
  }
  const auto policy = control_policy(done.step, outcome);
  // A target answered no, or whose write failed, left the trainer as it was;
  // one never acknowledged or answered may have reached it: nothing is confirmed.
  const bool left_as_it_was = (done.step == ControlStep::target || done.step == ControlStep::arm) &&
                              outcome != ControlOutcome::no_answer && !done.may_have_landed &&
                              policy.reaction != ControlReaction::regain_control;
  if (left_as_it_was && !echoed_ && !confirmed_ && !overtaken_) confirmed_ = confirmed_before_write_;
  // The one procedure at a time is the latest target write: refused, it owes no echo.
  if (left_as_it_was && done.step == ControlStep::target && !recent_writes_.empty()) {
    recent_writes_.back().echo_done();
  }
  switch (policy.reaction) {
    case ControlReaction::go_on:
    case ControlReaction::counts_as_done:
      rt::log::debug(log_target, "trainer does not implement " + done.name + ": going on");
      succeeded(done, now);
      return;
    case ControlReaction::refuse_target:
      refused_target(done, done.result);
      return;
    case ControlReaction::regain_control:
      if (!done.counted_as_failure) rt::log::warn(log_target, "trainer control lost: asking again");
      regain_control(outcome, now);
      return;
    case ControlReaction::retry:
    case ControlReaction::set_back:
      failed(done, outcome, policy.game_hears, detail, now);
      return;
  }
}

void ControlSession::succeeded(const Procedure& done, rt::Clock::time_point now) {
  retry_at_.reset();  // the next step goes at once; failures in a row end only with a confirmed target
  switch (done.step) {
    case ControlStep::control:
      phase_ = protocol_ == ControlProtocol::Ftms ? Phase::starting : Phase::ready;
      control_state_ = ControlState::granted;
      return;
    case ControlStep::start:
      phase_ = Phase::ready;
      return;
    case ControlStep::arm:
      armed_weight_kg_ = done.weight_kg;
      return;
    case ControlStep::target:
      break;
  }
  failures_in_row_ = 0;
  failing_since_.reset();
  last_failure_.clear();
  // Another app's target since the write went out may be the newer one.
  if (!overtaken_) confirmed_ = echoed_.value_or(done.mode);
  held_bytes_ = target_.epoch == done.epoch ? target_.bytes : std::vector<std::uint8_t>{};
  if (echo_owed_) echo_until_ = now + timing_.echo_window;
  // Once answered, its echo comes within the echo window or not at all.
  if (!recent_writes_.empty()) {
    recent_writes_.back().echo_until = std::min(recent_writes_.back().echo_until, now + timing_.echo_window);
    recent_writes_.back().taken = true;
  }
  // A newer target is on its way, or another app was left the trainer meanwhile.
  const bool late = done.counted_as_failure && target_.state == State::due;
  if (done.epoch != target_.epoch || (target_.state != State::writing && !late)) return;
  target_.state = State::held;
  unmet_since_.reset();
  if (!capabilities_.status_notifications) refresh_at_ = now + timing_.refresh_without_status;
}

// What the trainer answered no to, or never answered, is sent again after a
// wait that grows with each failure in a row.
void ControlSession::failed(const Procedure& done, ControlOutcome outcome, GameHears hears,
                            const std::string& detail, rt::Clock::time_point now) {
  if (done.step == ControlStep::target && done.epoch == target_.epoch && target_.state == State::writing) {
    target_.state = State::due;
  }
  if (done.counted_as_failure) return;  // its missing answer was counted already
  back_off(now);
  const bool unanswered = outcome == ControlOutcome::no_answer;
  const auto reason = unanswered || detail.empty() ? std::string(outcome_name(outcome)) : detail;
  // A trainer that keeps failing is logged once per target, then at debug level.
  const bool quiet = (done.step == ControlStep::target && target_.from_setup) || target_.failure_logged;
  const auto level = quiet ? Level::debug : Level::warn;
  target_.failure_logged = true;
  if (done.step == ControlStep::control && hears == GameHears::refusal_once) {
    control_state_ = ControlState::refused;
    rt::log::event(level, log_target, failed_text(done, "control refused (" + result_text(done.result) + ")"));
    if (target_.tell_once("refused control")) tell({ControlNotice::Kind::refused_control, target_.asked, done.result});
    return;
  }
  rt::log::event(level, log_target, unanswered ? detail : failed_text(done, reason));
  if (hears == GameHears::after_third) tell_after_third(outcome, reason, now);
}

void ControlSession::refused_target(const Procedure& done, std::uint8_t result) {
  // A newer target is on its way, or this one is left to another app. One
  // due to be set back is refused all the same.
  const bool wanted = target_.state == State::writing || target_.state == State::due;
  if (done.epoch != target_.epoch || !wanted) return;
  target_.setting_back = false;
  target_.state = State::refused;
  const auto level = target_.from_setup ? Level::debug : Level::warn;
  rt::log::event(level, log_target, failed_text(done, "rejected (" + result_text(result) + ")"));
  if (target_.from_setup) return;
  if (target_.tell_once("rejected " + std::to_string(result))) {
    tell({ControlNotice::Kind::rejected_target, target_.asked, result});
  }
}

// The set-up and the wanted target are sent again: at once after a lone
// loss, then backing off like any failure until a target is confirmed.
void ControlSession::regain_control(ControlOutcome why, rt::Clock::time_point now) {
  new_generation();
  if (!unmet_since_) unmet_since_ = now;
  if (why == ControlOutcome::status_reset) {
    // A reset trainer holds no other app's target: the game's goes back,
    // and take-overs count afresh. Nor does it echo what it took before.
    takeovers_.clear();
    for (auto& write : recent_writes_) write.echo_done();
    if (target_.state == State::yielded) {
      target_.state = State::due;
      target_.contested = false;
      target_.not_before.reset();
      target_.taken_back = true;  // as good as the game's take-back: a later yield is told afresh
    }
  }
  control_state_ = why == ControlOutcome::status_reset ? ControlState::none : ControlState::lost;
  // A loss within a minute of the last one is no lone event: it backs off
  // like a failure in a row.
  const bool lone = !last_loss_at_ || now >= *last_loss_at_ + timing_.takeover_window;
  last_loss_at_ = now;
  if (failures_in_row_ == 0 && lone) {
    ++failures_in_row_;
    failing_since_ = now;
    retry_at_.reset();
  } else {
    back_off(now);
  }
  tell_after_third(why, std::string(outcome_name(why)), now);
}

void ControlSession::new_generation() {
  ++generation_;
  phase_ = Phase::asking_control;
  confirmed_.reset();
  held_bytes_.clear();
  armed_weight_kg_.reset();
  echo_owed_ = false;
  refresh_at_.reset();
  if (target_.state == State::held || target_.state == State::writing) target_.state = State::due;
  if (procedure_ && procedure_->acknowledged_at) {
    if (!procedure_->answer) {
      stale_answers_.push_back({procedure_->opcode, *procedure_->acknowledged_at + timing_.late_answer_window});
    }
    procedure_.reset();
  }
  // An unacknowledged write still holds the link: it ends when the central says.
}

// 1 s, 2 s, 4 s, then every 5 s.
rt::Clock::duration ControlSession::retry_wait(int failures) const {
  auto wait = timing_.first_retry;
  for (int i = 1; i < failures && wait < timing_.longest_retry; ++i) wait *= 2;
  return std::min(wait, timing_.longest_retry);
}

void ControlSession::back_off(rt::Clock::time_point now) {
  if (failures_in_row_ == 0) failing_since_ = now;
  ++failures_in_row_;
  retry_at_ = now + retry_wait(failures_in_row_);
}

// A write the trainer took but the link never acknowledged cost a write's
// timeout: nothing to back off from, but a link this slow keeps the trainer
// from its target as long as a failure does, and the game hears of it alike.
void ControlSession::count_slow_write(rt::Clock::time_point now) {
  if (failures_in_row_ == 0) failing_since_ = now;
  ++failures_in_row_;
  last_failure_ = "write timed out";
}

void ControlSession::on_status(const std::vector<std::uint8_t>& value, rt::Clock::time_point now) {
  const auto status = ftms::parse_machine_status(value);
  if (!status || !controllable()) return;
  if (std::holds_alternative<ftms::StatusReset>(*status)) {
    rt::log::warn(log_target, "trainer reset: setting it up again");
    regain_control(ControlOutcome::status_reset, now);
  } else if (std::holds_alternative<ftms::StatusControlLost>(*status)) {
    rt::log::warn(log_target, "trainer control lost: asking again");
    regain_control(ControlOutcome::status_control_lost, now);
  } else if (const auto* power = std::get_if<ftms::StatusTargetPower>(&*status)) {
    const auto watts = static_cast<std::uint16_t>(std::max<std::int16_t>(power->watts, 0));
    on_target_status(ftms::set_target_power(power->watts), Erg{watts}, now);
  } else if (const auto* sim = std::get_if<ftms::StatusSimulation>(&*status)) {
    on_target_status(ftms::set_indoor_bike_simulation(sim->wind_mps, sim->grade_pct, sim->crr, sim->cw),
                     Sim{sim->grade_pct}, now);
  } else if (std::holds_alternative<ftms::StatusTargetInclination>(*status) ||
             std::holds_alternative<ftms::StatusTargetResistance>(*status)) {
    taken_over(now);  // the bridge never sets these
  } else {
    rt::log::debug(log_target, "trainer status",
                   {{"opcode", std::to_string(std::get<ftms::StatusOther>(*status).opcode)}});
  }
}

// The first echo after the bridge's own target write is the trainer's reading
// of it (its rounding, its clamping); a repeat of what it holds is no news.
void ControlSession::on_target_status(const std::vector<std::uint8_t>& echo, const Mode& read,
                                      rt::Clock::time_point now) {
  const bool ours_in_flight =
      procedure_ && procedure_->step == ControlStep::target && procedure_->generation == generation_;
  const bool in_window = echo_owed_ && (ours_in_flight || (echo_until_ && now <= *echo_until_));
  // The latest write's exact echo counts while it is owed; later, the same
  // bytes are another app's.
  const bool owed = !recent_writes_.empty() && recent_writes_.back().owes_echo(now);
  const bool exact = owed && recent_writes_.back().bytes == echo;
  // The trainer may take a write in flight when control is lost, and read it its own way.
  const bool read_after_loss = owed && recent_writes_.back().generation != generation_ &&
                               reads_as(read, recent_writes_.back().mode, ranges());
  // Later than a write's answer and its echo can come, the same bytes are
  // another app's.
  const auto late = echoed_write(echo, exact, now);
  // The trainer echoes in order: an earlier write's exact echo, or its
  // rounding of the write before the latest, comes before any reading of the
  // latest; but a write it never answered may never echo, and the latest's
  // rounding outranks that.
  const bool rounds_latest = in_window && rounds_as(read, echo_for_, ranges());
  if (!exact && late != recent_writes_.end() && (late->taken || !rounds_latest)) {
    took_earlier(late, read);
    return;
  }
  if (!exact && rounds_write_before_latest(read, now)) return;
  // A reading of the latest write as its clamp gives way to an echo that
  // rounds it: the clamp was another app's target.
  const bool rounds_after_clamp = owed && recent_writes_.back().read && !recent_writes_.back().rounded_read &&
                                  rounds_as(read, recent_writes_.back().mode, ranges());
  if (exact || read_after_loss || rounds_after_clamp || (in_window && reads_as(read, echo_for_, ranges()))) {
    took_latest(echo, read, exact ? late : recent_writes_.end());
    return;
  }
  // A repeat of what it holds: no news, though it corrects a reading taken
  // from another app's near value.
  const bool holds_latest =
      !held_bytes_.empty() && !recent_writes_.empty() && held_bytes_ == recent_writes_.back().bytes;  // no other write since
  // ...or of its reading of the latest write, which it may repeat before
  // answering it, another app's target between or not.
  const bool repeats_reading = !recent_writes_.empty() && recent_writes_.back().read &&
                               recent_writes_.back().owes_echo(now) && echo == recent_writes_.back().read_echo;
  if ((holds_latest && (echo == held_bytes_ || echo == held_echo_)) || repeats_reading) {
    confirmed_ = read;
    return;
  }
  taken_over(now);
}

// Which of the bridge's writes `echo` is the exact echo of, if any. Of writes
// alike (a set-back of the same target) the trainer echoes the older first,
// once it answered it; one it never answered may never echo, and yields to
// the latest.
std::deque<ControlSession::RecentWrite>::iterator ControlSession::echoed_write(const std::vector<std::uint8_t>& echo,
                                                                               bool exact, rt::Clock::time_point now) {
  const auto owing = [&](bool taken_only) {
    return std::find_if(recent_writes_.begin(), recent_writes_.end(), [&](const RecentWrite& write) {
      return write.bytes == echo && write.owes_echo(now) && (write.taken || !taken_only);
    });
  };
  if (const auto taken = owing(true); taken != recent_writes_.end()) return taken;
  return exact ? recent_writes_.end() - 1 : owing(false);
}

// An earlier write's echo, once the next is on its way: no other app's doing.
void ControlSession::took_earlier(std::deque<RecentWrite>::iterator echoed, const Mode& read) {
  echoed_in_order(echoed);  // a write is echoed once
  // The write just before the one in flight: what the trainer holds should
  // the newer one be refused.
  if (recent_writes_.size() >= 2 && echoed == recent_writes_.end() - 2) confirmed_before_write_ = read;
}

// The trainer took the bridge's latest write, whether or not its answer comes.
void ControlSession::took_latest(const std::vector<std::uint8_t>& echo, const Mode& read,
                                 std::deque<RecentWrite>::iterator exact_echo) {
  echo_owed_ = false;
  echo_until_.reset();
  // An exact echo is a write's own (echoed_write says which of writes alike);
  // a near reading may yet be another app's, so the exact echo that follows
  // it still counts. Either way the writes before have echoed or never will.
  if (exact_echo != recent_writes_.end()) {
    echoed_in_order(exact_echo);
  } else if (!recent_writes_.empty()) {
    earlier_echoed(recent_writes_.end() - 1);
  }
  if (!recent_writes_.empty()) {
    auto& latest = recent_writes_.back();
    latest.read = true;
    latest.rounded_read = rounds_as(read, latest.mode, ranges());
    latest.read_echo = echo;
  }
  held_echo_ = echo;
  echoed_ = read;
  confirmed_ = read;
}

// The trainer's rounding of the write it took just before the latest: its
// echo follows the answer, which the next write may have followed at once,
// and comes before any echo of the latest. (Clamping is not read here:
// another app's value would too often pass for it.)
bool ControlSession::rounds_write_before_latest(const Mode& read, rt::Clock::time_point now) {
  if (recent_writes_.size() < 2) return false;
  auto& before = *(recent_writes_.end() - 2);
  const auto& latest = recent_writes_.back();
  // A reading of it as a clamp gives way to the rounding, as for the latest.
  const bool unread = !before.read || !before.rounded_read;
  if (!before.taken || !unread || !before.owes_echo(now) || !latest.owes_echo(now) ||
      !rounds_as(read, before.mode, ranges())) {
    return false;
  }
  before.echo_done();
  before.read = true;
  before.rounded_read = true;
  confirmed_before_write_ = read;
  // A set-back of the same target kept what the trainer held confirmed: it now reads so.
  if (confirmed_) confirmed_ = read;
  return true;
}

// The trainer takes writes in order: once a write echoed, those before it
// have echoed or never will.
void ControlSession::echoed_in_order(std::deque<RecentWrite>::iterator echoed) {
  earlier_echoed(echoed);
  echoed->echo_done();
}

void ControlSession::earlier_echoed(std::deque<RecentWrite>::iterator upto) {
  for (auto write = recent_writes_.begin(); write != upto; ++write) write->echo_done();
}

void ControlSession::taken_over(rt::Clock::time_point now) {
  if (!unmet_since_) unmet_since_ = now;
  confirmed_.reset();
  overtaken_ = true;
  held_bytes_.clear();
  held_echo_.clear();
  refresh_at_.reset();
  // Only a target the game wants can be taken over; one left to the other
  // app still counts its changes, so the game gets it back once they end.
  if (target_.state == State::unsupported) return;
  takeovers_.push_back(now);
  while (!takeovers_.empty() && takeovers_.front() + timing_.takeover_window <= now) takeovers_.pop_front();
  if (target_.state == State::yielded) return;
  target_.contested = true;
  if (static_cast<int>(takeovers_.size()) >= timing_.takeovers_to_yield) {
    target_.state = State::yielded;
    rt::log::warn(log_target, "trainer target keeps changing by another app: leaving it to that app");
    // Told at most once a minute (later, when the game heard it less than a
    // minute ago); each telling lets the game take its target back once by
    // sending it again.
    if (now >= taken_over_tell_due()) tell_taken_over(now);
    return;
  }
  if (target_.state == State::refused) return;  // written again only when the game asks
  rt::log::warn(log_target, "trainer target changed by another app: setting it back");
  target_.state = State::due;
  target_.setting_back = true;
  // The hold never grows: at most one set-back every `takeover_rewrite`.
  target_.not_before = last_set_back_ ? std::max(now, *last_set_back_ + timing_.takeover_rewrite) : now;
}

// When the game is due to hear that its target is left to another app: at
// once, or a minute after it last heard so.
rt::Clock::time_point ControlSession::taken_over_tell_due() const {
  const auto& told_at = target_.taken_over_told_at;
  return told_at ? *told_at + timing_.takeover_window : rt::Clock::time_point::min();
}

bool ControlSession::taken_over_untold() const {
  return target_.state == State::yielded && (!target_.taken_over_told_at || target_.taken_back);
}

void ControlSession::tell_taken_over(rt::Clock::time_point now) {
  target_.taken_over_told_at = now;
  target_.taken_back = false;
  tell({ControlNotice::Kind::taken_over, target_.asked});
}

void ControlSession::tell(ControlNotice notice) {
  if (report_) report_(notice);
}

// A failure that keeps the trainer from the game's target reaches the game
// at the third in a row, or once failures have lasted `tell_failing_after`
// (slow failures, such as writes that time out), once for each reason.
void ControlSession::tell_after_third(ControlOutcome, const std::string& reason, rt::Clock::time_point now) {
  last_failure_ = reason;
  const bool long_enough = failing_since_ && now >= tell_failing_at();
  if ((failures_in_row_ < 3 && !long_enough) || !failing_untold()) return;
  target_.tell_once(reason);
  tell({ControlNotice::Kind::cannot_take, target_.asked, 0, reason});
}

// Failures are told once they have lasted `tell_failing_after`, or once the
// trainer has been kept from the target for `tell_unmet_after`, whichever
// comes first: slow writes must not push the telling past what the game waits.
rt::Clock::time_point ControlSession::tell_failing_at() const {
  auto at = *failing_since_ + timing_.tell_failing_after;
  if (unmet_since_) at = std::min(at, *unmet_since_ + timing_.tell_unmet_after);
  return at;
}

bool ControlSession::failing_untold() const {
  if (failures_in_row_ == 0 || !failing_since_ || target_.from_setup || last_failure_.empty()) return false;
  if (target_.state != State::due && target_.state != State::writing) return false;
  return std::find(target_.told.begin(), target_.told.end(), last_failure_) == target_.told.end();
}

void ControlSession::on_time(rt::Clock::time_point now) {
  if (taken_over_untold() && now >= taken_over_tell_due()) tell_taken_over(now);
  if (failing_untold() && now >= tell_failing_at()) {
    tell_after_third(ControlOutcome::no_answer, last_failure_, now);
  }
  if (refresh_at_ && now >= *refresh_at_ && target_.state == State::held) {
    // Without status a reset goes unseen: the trainer hears its target again,
    // and a Wahoo trainer, which answers even while locked, its unlock first.
    refresh_at_.reset();
    target_.state = State::due;
    if (protocol_ == ControlProtocol::Wahoo) {
      phase_ = Phase::asking_control;
      armed_weight_kg_.reset();
    }
  }
  if (!procedure_) return;
  if (!procedure_->acknowledged_at) {
    if (now < procedure_->sent_at + timing_.write_timeout) return;
    ++stuck_writes_;
    auto done = std::move(*procedure_);
    done.may_have_landed = true;
    procedure_.reset();
    if (done.generation != generation_) return;
    // The trainer's answer shows the write arrived, acknowledged or not; the
    // link that never acknowledged it is still worth a line.
    if (done.answer) {
      rt::log::warn(log_target, "trainer command " + done.name + ": write timed out, though the trainer answered");
      count_slow_write(now);
      settle(done, *done.answer, answer_text(*done.answer, done.result), now);
    } else {
      settle(done, ControlOutcome::write_error, "write timed out", now);
    }
    return;
  }
  const auto acknowledged = *procedure_->acknowledged_at;
  if (now >= acknowledged + timing_.late_answer_window) {
    procedure_.reset();  // no answer can be told from the next one's any more
    return;
  }
  if (!procedure_->counted_as_failure && now >= acknowledged + timing_.answer_timeout) {
    const auto done = *procedure_;
    procedure_->counted_as_failure = true;
    const bool wahoo_request = protocol_ == ControlProtocol::Wahoo && done.step != ControlStep::control;
    settle(done, wahoo_request ? ControlOutcome::wahoo_silent : ControlOutcome::no_answer,
           "trainer did not answer " + done.name, now);
  }
}

std::optional<rt::Clock::time_point> ControlSession::deadline() const {
  std::optional<rt::Clock::time_point> at;
  const auto consider = [&at](std::optional<rt::Clock::time_point> t) {
    if (t && (!at || *t < *at)) at = t;
  };
  if (target_.state == State::held) consider(refresh_at_);
  if (failing_untold()) consider(tell_failing_at());
  if (taken_over_untold()) consider(taken_over_tell_due());
  if (procedure_) {
    if (!procedure_->acknowledged_at) {
      consider(procedure_->sent_at + timing_.write_timeout);
    } else if (!procedure_->answer) {
      consider(*procedure_->acknowledged_at +
               (procedure_->counted_as_failure ? timing_.late_answer_window : timing_.answer_timeout));
    }
    return at;
  }
  // Only a write that is wanted, and held back, makes a wait worth waking for.
  if (const auto write = planned()) consider(earliest(*write));
  return at;
}

std::string ControlSession::failed_text(const Procedure& done, const std::string& error) const {
  if (target_.from_setup) return "trainer init failed: " + error;
  const bool own_command = done.step == ControlStep::target || done.step == ControlStep::arm;
  return "trainer command " + (own_command ? done.name : target_text(target_.asked)) + " failed: " + error;
}

ControlStatus ControlSession::status() const {
  ControlStatus status;
  status.control = control_state_;
  status.confirmed = confirmed_;
  status.wanted = target_.asked;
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
