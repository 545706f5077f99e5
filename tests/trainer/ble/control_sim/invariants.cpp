#include "invariants.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

namespace control_sim {
namespace {

constexpr Duration told_within = std::chrono::seconds(15);
constexpr Duration converge_within = std::chrono::seconds(30);
// A trainer without status has its wanted target written again every 30 s;
// after a reset that write may need the set-up before it.
constexpr Duration set_up_after_rewrite = std::chrono::seconds(10);
constexpr Duration minute = std::chrono::minutes(1);
constexpr std::size_t writes_per_second = 10;
constexpr std::size_t writes_per_quiet_minute = 40;
// Control, start and target (Wahoo: unlock, arm and grade).
constexpr std::size_t link_set_up_writes = 3;
constexpr std::size_t requests_kept = 64;

std::string seconds_text(Duration d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) + " ms";
}

bool final_refusal(const Refusal& refusal, trainer::ControlProtocol protocol) {
  // Invalid parameter and not supported are not retried until the game asks
  // again; a Wahoo failure carries no reason.
  return protocol == trainer::ControlProtocol::Wahoo || refusal.result == 0x02 || refusal.result == 0x03;
}

// The target a Fitness Machine Status tells: 0x08 power in watts, 0x12
// simulation with the grade in hundredths of a percent.
std::optional<Target> status_target(const Bytes& status) {
  const auto int16_at = [&](std::size_t i) { return static_cast<std::int16_t>(status[i] | (status[i + 1] << 8)); };
  if (status.size() >= 3 && status[0] == 0x08) return Target{Target::Kind::erg, int16_at(1)};
  if (status.size() >= 5 && status[0] == 0x12) return Target{Target::Kind::grade, int16_at(3)};
  return std::nullopt;
}

}  // namespace

InvariantChecker::InvariantChecker(const TrainerModel& trainer, trainer::Mode start_mode, Time start)
    : trainer_(trainer),
      capabilities_(trainer.capabilities()),
      convergence_limit_(converge_within + (trainer.has_status() ? Duration{} : set_up_after_rewrite)),
      wanted_(start_mode),
      wanted_since_(start),
      last_news_(start),
      last_fault_(start),
      link_up_at_(start),
      paused_until_(start) {
  requests_.push_back(Request{0, trainer.fitted(start_mode)});
}

void InvariantChecker::fail(std::string invariant, std::string detail) {
  if (!violation_) violation_ = Violation{std::move(invariant), std::move(detail)};
}

Target InvariantChecker::as_target(const trainer::Mode& mode) const {
  if (const auto* erg = std::get_if<trainer::Erg>(&mode)) return Target{Target::Kind::erg, erg->watts};
  return trainer_.fitted(mode);
}

bool InvariantChecker::told_since(Time since) const {
  if (last_notice_at_ && *last_notice_at_ >= since) return true;
  // Told once why the wanted target cannot be held, the game need not hear
  // it again while the failure goes on with each new divergence, on this
  // link or the next. (A take-back asks the same target again: what the game
  // heard of it still holds.)
  if (wanted_told_at_ && *wanted_told_at_ >= first_asked_at_) return true;
  // Another app keeps changing the trainer: the game hears it once for its
  // target, however often it then takes the target back, and the target
  // stays with that app until the game sends one again.
  if (taken_over_told_ && *taken_over_told_ == std::pair{wanted_.index(), trainer_.would_hold(wanted_)} &&
      taken_over_connection_ == connection_ && !heard_take_overs_.empty() &&
      (last_check_at_ - heard_take_overs_.back().at <= minute || last_game_mode_at_ <= taken_over_told_at_)) {
    return true;
  }
  // The game heard the trainer offers no target of this kind: once covers them all.
  return unsupported_kinds_.count(wanted_.index()) != 0 && !trainer_.would_hold(wanted_);
}

void InvariantChecker::game_mode(const trainer::Mode& mode, Time now) {
  // Take-overs count afresh from a new target, or from the game taking its
  // target back (the same one will do) once told that another app keeps it,
  // or from the game's target sent again once that app has gone quiet for a minute.
  const bool other_app_quiet = heard_take_overs_.empty() || now - heard_take_overs_.back().at >= minute;
  const bool changed = !(mode == wanted_);
  const bool left_to_other_app = taken_over_told_ && taken_over_connection_ == connection_ &&
                                 *taken_over_told_ == std::pair{wanted_.index(), trainer_.would_hold(wanted_)};
  // Once quiet, the target goes back only if it was left to that app since.
  const bool left_since = third_take_over(heard_take_overs_).has_value();
  // The trainer's final refusal of the target since the game heard of the
  // other app outranks that yield: the same target sent again takes nothing back.
  const auto& refusal = trainer_.last_refusal();
  const bool refused_since = refusal && refusal->at >= taken_over_told_at_ && refused_wanted(*refusal) &&
                             final_refusal(*refusal, trainer_.protocol());
  const bool takes_back = !changed && left_to_other_app && !refused_since &&
                          (take_back_pending_ || (other_app_quiet && left_since));
  if (changed || take_back_pending_ || other_app_quiet) {
    last_game_mode_at_ = now;
    counted_from_ = ++order_;
  }
  take_back_pending_ = false;
  // A target taken back is asked afresh: the trainer has 30 s from now to hold it.
  if (changed || !asked_ || takes_back) wanted_since_ = now;
  if (changed || !asked_) first_asked_at_ = now;
  if (changed) taken_over_told_.reset();  // a new target is the game's again
  if (changed) rejected_told_at_.reset();
  asked_ = true;
  if (!changed) return;
  wanted_ = mode;
  last_news_ = now;
  requests_.push_back(Request{++seq_, trainer_.fitted(mode)});
  if (requests_.size() > requests_kept) requests_.pop_front();
}

void InvariantChecker::game_weight(bool changed, Time now) {
  if (changed) last_news_ = now;
}

void InvariantChecker::fault(Time at) { last_fault_ = std::max(last_fault_, at); }

// Another app's target within the trainer's own rounding of the wanted one
// cannot be told from the trainer's reading of it: the rider cannot either.
bool InvariantChecker::near_wanted(const std::optional<Target>& held, Time now) const {
  // The bridge's latest write may still be answered or echoed for a while.
  constexpr Duration write_echoed_within = std::chrono::seconds(13);
  if (last_written_ && now - last_written_->first <= write_echoed_within) {
    const auto& written = last_written_->second;
    if (near(held, written)) return true;
    // A power written to a trainer that did not say its range may meet its
    // maximum anywhere below, or its minimum up to 100 W.
    if (held && held->kind == Target::Kind::erg && written.kind == Target::Kind::erg && !capabilities_.power_range &&
        (held->value < written.value || held->value <= 100)) {
      return true;
    }
  }
  // An earlier write's echo may come while the next one is on its way.
  for (const auto& [at, written] : recent_written_) {
    if (now - at <= write_echoed_within && held == written) return true;
  }
  return near(held, trainer_.would_hold(wanted_));
}

bool InvariantChecker::near(const std::optional<Target>& held, const std::optional<Target>& want) const {
  if (!held || !want || held->kind != want->kind) return false;
  const auto& range = capabilities_.power_range;
  const int tolerance = held->kind == Target::Kind::erg ? std::max(10, range ? static_cast<int>(range->step_w) : 0) : 50;
  if (std::abs(held->value - want->value) <= tolerance) return true;
  // Nor a grade of 5 % or more towards the wanted one from a trainer that
  // did not say its inclination range: it may be the trainer's limit.
  return held->kind == Target::Kind::grade && !capabilities_.inclination_range && std::abs(held->value) >= 500 &&
         std::abs(held->value) < std::abs(want->value) && (held->value > 0) == (want->value > 0);
}

// Counted when the bridge hears of it: it cannot yield to what has not reached it.
// Another app that sets the target the game wants, or one near it, takes nothing over.
void InvariantChecker::take_over_heard(const Bytes& status, Time now) {
  heard_take_overs_.push_back({now, ++order_});
  while (heard_take_overs_.size() > 8) heard_take_overs_.pop_front();
  if (near_wanted(status_target(status), now)) return;
  clear_take_overs_.push_back({now, order_});
  while (clear_take_overs_.size() > 8) clear_take_overs_.pop_front();
}

void InvariantChecker::link(bool up, Time now) {
  link_up_ = up;
  if (up) {
    link_up_at_ = now;
    counted_from_ = ++order_;
    link_writes_ = 0;
    ++connection_;
    take_back_pending_ = false;  // a new connection starts with the game's target
  }
  divergent_since_.reset();
}

// A grade may be written as asked or clamped to the inclination range the
// trainer announced.
bool InvariantChecker::written_for(const Target& asked, const Target& written) const {
  if (asked == written) return true;
  const auto& range = capabilities_.inclination_range;
  if (asked.kind != Target::Kind::grade || written.kind != Target::Kind::grade || !range) return false;
  const int min = static_cast<int>(std::lround(range->min * 100.0f));
  const int max = static_cast<int>(std::lround(range->max * 100.0f));
  return written.value == std::clamp(asked.value, min, max);
}

std::optional<std::uint64_t> InvariantChecker::newest_request(const Target& target) const {
  for (auto it = requests_.rbegin(); it != requests_.rend(); ++it) {
    if (written_for(it->written, target)) return it->seq;
  }
  return std::nullopt;
}

// The third of three take-overs within a minute that the bridge can have
// seen: since the game last sent a target and since the link came up or the
// trainer reset (each starts afresh with the game's target), on a trainer
// with status.
std::optional<Time> InvariantChecker::third_take_over(const std::deque<Heard>& heard) const {
  if (!capabilities_.status_notifications) return std::nullopt;
  for (std::size_t i = 2; i < heard.size(); ++i) {
    if (heard[i - 2].order > counted_from_ && heard[i].at - heard[i - 2].at < minute) return heard[i].at;
  }
  return std::nullopt;
}

void InvariantChecker::control_write(const Bytes& bytes, Time now) {
  writes_.push_back(now);
  while (!writes_.empty() && writes_.front() <= now - minute) writes_.pop_front();
  if (++link_writes_ > link_set_up_writes) quiet_writes_.push_back(now);
  while (!quiet_writes_.empty() && quiet_writes_.front() <= now - minute) quiet_writes_.pop_front();
  const auto in_second = static_cast<std::size_t>(
      std::count_if(writes_.begin(), writes_.end(), [&](Time at) { return at > now - std::chrono::seconds(1); }));
  if (in_second > writes_per_second) {
    fail("at most 10 control writes in any second", std::to_string(in_second) + " writes in the last second");
  }
  if (quiet_writes_.size() > writes_per_quiet_minute && last_news_ <= now - minute) {
    fail("at most 40 control writes in a minute in which the game sent nothing new",
         std::to_string(quiet_writes_.size()) + " writes in the last minute, besides a new link's first set-up");
  }
  if (trainer_.protocol() == trainer::ControlProtocol::Wahoo && bytes.size() >= 3 && bytes[0] == 0x43) {
    const int centi_kg = bytes[1] | (bytes[2] << 8);
    if (centi_kg < 2000 || centi_kg > 30000) {
      fail("nothing outside the trainer's range is written", "weight " + std::to_string(centi_kg) + " x 0.01 kg");
    }
  }
  const auto target = trainer_.written_target(bytes);
  if (!target) return;
  last_written_ = std::pair{now, *target};
  recent_written_.emplace_back(now, *target);
  if (recent_written_.size() > 4) recent_written_.pop_front();
  if (const auto& range = capabilities_.power_range; range && target->kind == Target::Kind::erg) {
    if (target->value < range->min_w || target->value > range->max_w) {
      fail("nothing outside the trainer's range is written", target_text(target));
    }
  }
  const auto seq = newest_request(*target);
  if (!seq) {
    fail("no target is written that the game did not ask for", target_text(target));
  } else if (*seq < newest_written_) {
    fail("no target is written after a newer one",
         target_text(target) + " is request " + std::to_string(*seq) + ", request " +
             std::to_string(newest_written_) + " was written before");
  } else {
    newest_written_ = *seq;
  }
  // Near ones may be taken for the trainer's reading of the bridge's write.
  if (const auto third = third_take_over(clear_take_overs_); third && *third <= now) {
    fail("after another app's third take-over within a minute the bridge leaves its target alone",
         "the bridge wrote " + target_text(target) + " " + seconds_text(now - *third) + " after the third take-over");
  }
}

void InvariantChecker::notice(const Notice& notice, Time now) {
  last_notice_at_ = now;
  // Another app's take-overs are covered while they go on (told_since).
  if (notice.mode == wanted_ && notice.kind != Notice::Kind::taken_over) {
    wanted_told_at_ = now;
  }
  if (notice.kind == Notice::Kind::unsupported) unsupported_kinds_.insert(notice.mode.index());
  // The trainer's refusal outranks an earlier yield to another app: the
  // same target sent again no longer takes anything back.
  if (notice.kind == Notice::Kind::rejected_target && notice.mode == wanted_) {
    rejected_told_at_ = now;
    take_back_pending_ = false;
    taken_over_told_.reset();
  }
  if (notice.kind == Notice::Kind::taken_over) {
    take_back_pending_ = true;
    taken_over_told_ = std::pair{notice.mode.index(), trainer_.would_hold(notice.mode)};
    taken_over_told_at_ = now;
    taken_over_connection_ = connection_;
  }
  const auto about = trainer_.fitted(notice.mode);
  const bool about_target = notice.kind == Notice::Kind::rejected_target || notice.kind == Notice::Kind::unsupported ||
                            notice.kind == Notice::Kind::cannot_take;
  if (!asked_ && about_target) {
    fail("the game hears nothing about the start-up target it never asked for",
         std::string(notice_kind_name(notice.kind)) + " " + target_text(about));
  }
  if (notice.kind == Notice::Kind::taken_over &&
      (trainer_.take_overs().empty() || now - trainer_.last_take_over() > minute)) {
    fail("the game hears of another app only when there was one", "no other app changed the target in the last minute");
  }
  while (!told_.empty() && told_.front().at <= now - minute) told_.pop_front();
  const auto seq = newest_request(about).value_or(0);
  // What the game heard holds across links; only another app's take-overs
  // count afresh on a new link, which starts with the game's target.
  const auto same_telling = [&](const Told& earlier) {
    return earlier.kind == notice.kind && earlier.result == notice.result && earlier.reason == notice.reason &&
           earlier.about == about && earlier.seq == seq &&
           (earlier.connection == connection_ || notice.kind != Notice::Kind::taken_over);
  };
  for (const auto& earlier : told_) {
    if (same_telling(earlier)) {
      fail("at most one error per distinct target and reason per minute",
           std::string(notice_kind_name(notice.kind)) + " " + target_text(about) + " again after " +
               seconds_text(now - earlier.at));
    }
  }
  told_.push_back(Told{now, notice.kind, notice.result, notice.reason, about, seq, connection_});
}

// The trainer cannot hold the wanted target as the failure table says, and
// the game was told (the start-up target is applied quietly).
bool InvariantChecker::cannot_hold(Time) const {
  const auto told = [&](Time since) { return !asked_ || told_since(since); };
  if (!trainer_.would_hold(wanted_)) return told(wanted_since_);
  // A refusal counts from when the bridge told it: its answer may reach the
  // bridge only once the write times out, after the game took the target back.
  const auto heard_at = [&](const auto& refusal) {
    return rejected_told_at_ ? std::max(refusal.at, *rejected_told_at_) : refusal.at;
  };
  if (const auto& refusal = trainer_.last_refusal(); refusal && heard_at(*refusal) >= wanted_since_) {
    if (refused_wanted(*refusal) && final_refusal(*refusal, trainer_.protocol()) && told(wanted_since_)) return true;
  }
  if (const auto third = third_take_over(heard_take_overs_)) return told(*third);
  return false;
}

bool InvariantChecker::refused_wanted(const Refusal& refusal) const {
  return refusal.asked ? written_for(trainer_.fitted(wanted_), *refusal.asked)
                       : std::holds_alternative<trainer::Sim>(wanted_);
}

Time InvariantChecker::divergence_start() const {
  return std::max({*divergent_since_, wanted_since_, link_up_at_, paused_until_});
}

Time InvariantChecker::convergence_deadline() const {
  return std::max({last_fault_, wanted_since_, link_up_at_}) + convergence_limit_;
}

void InvariantChecker::check(Time now, const std::optional<trainer::Mode>& confirmed, bool quiescent, bool hung) {
  if (violation_ || !link_up_) return;
  last_check_at_ = now;
  const auto held = trainer_.held();
  const auto want = trainer_.would_hold(wanted_);
  const bool holds = want && (held == *want || (trainer_.held_from_elsewhere() && near(held, want)));
  if (holds) {
    divergent_since_.reset();
  } else if (!divergent_since_) {
    divergent_since_ = now;
  }
  if (trainer_.unannounced() || hung) paused_until_ = now;
  if (!holds && asked_) {
    const auto start = divergence_start();
    // Where the trainer cannot hold the target as the policy says, and the
    // game was told so, it need not be told again for each new divergence.
    if (now - start >= told_within && !told_since(start) && !cannot_hold(now)) {
      fail("whenever the trainer differs from the wanted target for 15 s the game has been told why",
           "the trainer holds " + target_text(held) + ", the game wants " + target_text(want ? want : as_target(wanted_)) +
               " since " + seconds_text(now - start) + ", nothing told");
    }
  }
  if (!holds && now >= convergence_deadline() && !cannot_hold(now)) {
    fail("within 30 s after the last fault the trainer holds the wanted target",
         "the trainer holds " + target_text(held) + ", the game wants " + trainer::debug_text(wanted_) +
             " (the trainer would hold " + target_text(want) + "); " + seconds_text(now - last_fault_) +
             " after the last fault (or the start), " + seconds_text(now - std::max(wanted_since_, link_up_at_)) +
             " after the newest target or connection");
  }
  if (quiescent && confirmed && !trainer_.unannounced()) check_confirmed(*confirmed);
}

void InvariantChecker::check_confirmed(const trainer::Mode& confirmed) {
  const auto said = as_target(confirmed);
  const auto held = trainer_.held();
  if (held && said == *held) return;
  // Without an echo the bridge cannot know the trainer's own rounding.
  if (!trainer_.echoed() && held && trainer_.would_hold(confirmed) == held) {
    const auto& range = capabilities_.power_range;
    if (said.kind != Target::Kind::erg || !range || (said.value >= range->min_w && said.value <= range->max_w)) return;
  }
  fail("status().confirmed equals what the trainer holds",
       "confirmed " + target_text(said) + ", the trainer holds " + target_text(held));
}

std::optional<Time> InvariantChecker::next_check(Time now) const {
  std::optional<Time> next;
  const auto consider = [&](Time at) {
    if (at > now && (!next || at < *next)) next = at;
  };
  if (!link_up_) return std::nullopt;
  if (divergent_since_ && asked_) consider(divergence_start() + told_within);
  consider(convergence_deadline());
  return next;
}

}  // namespace control_sim
