#pragma once
// What must hold after every event of a run, whatever the faults:
// - no target is written after a newer one, and nothing outside the
//   trainer's range (nor a weight outside 20..300 kg);
// - 30 s after the last fault the trainer holds the wanted target, fitted to
//   it, unless the trainer cannot take it (refused as invalid or not
//   supported, not offered, another app kept taking it over) and the game
//   was told;
// - the trainer never differs from the wanted target for 15 s without the
//   game being told why;
// - what the session calls confirmed is what the trainer holds;
// - at most 10 control writes in any second, and 40 in any minute in which
//   the game sent nothing new (a new link's first set-up is news too: the
//   trainer needs it whatever came before);
// - the game hears each thing at most once a minute, hears nothing about a
//   start-up target it never asked for, and hears of another app only when
//   there was one;
// - after another app's third take-over within a minute the bridge leaves
//   its target alone until the game sends one.

#include <deque>
#include <set>
#include <utility>
#include <optional>
#include <string>
#include <vector>

#include "session_adapter.hpp"
#include "sim_clock.hpp"
#include "trainer_model.hpp"

namespace control_sim {

struct Violation {
  std::string invariant;
  std::string detail;
};

class InvariantChecker {
 public:
  InvariantChecker(const TrainerModel& trainer, trainer::Mode start_mode, Time start);

  void game_mode(const trainer::Mode& mode, Time now);
  void game_weight(bool changed, Time now);
  void control_write(const Bytes& bytes, Time now);
  void notice(const Notice& notice, Time now);
  void fault(Time at);
  void link(bool up, Time now);
  void take_over_heard(const Bytes& status, Time now);
  // The trainer announced a reset: whatever another app set is gone.
  // The game's take-back is spent on it.
  void reset_heard(Time) {
    counted_from_ = ++order_;
    take_back_pending_ = false;
  }

  // After each event; `confirmed` is the session's, `quiescent` says that
  // nothing the trainer sent is still on its way.
  void check(Time now, const std::optional<trainer::Mode>& confirmed, bool quiescent, bool hung);
  // The next time a rule can break without any event; always after `now`.
  std::optional<Time> next_check(Time now) const;

  // A rule the simulation itself watches (the driver's loop).
  void fail(std::string invariant, std::string detail);

  const std::optional<Violation>& violation() const { return violation_; }

 private:
  struct Request {
    std::uint64_t seq;
    Target written;  // as the bridge should write it
  };
  struct Told {
    Time at;
    Notice::Kind kind;
    std::uint8_t result;
    std::string reason;
    std::optional<Target> about;
    std::uint64_t seq;
    std::uint64_t connection;  // a new connection tells the game afresh: it saw the trainer go
  };

  bool told_since(Time since) const;
  bool near_wanted(const std::optional<Target>& held, Time now) const;
  bool near(const std::optional<Target>& held, const std::optional<Target>& want) const;
  // Another app's target as the bridge heard it, and where among the
  // checker's events: one heard at the instant of the game's target may come
  // before it or after it.
  struct Heard {
    Time at;
    std::uint64_t order;
  };
  std::optional<Time> third_take_over(const std::deque<Heard>& heard) const;
  bool cannot_hold(Time now) const;
  bool refused_wanted(const Refusal& refusal) const;
  Time divergence_start() const;
  Time convergence_deadline() const;
  void check_confirmed(const trainer::Mode& confirmed);
  bool written_for(const Target& asked, const Target& written) const;
  std::optional<std::uint64_t> newest_request(const Target& target) const;
  Target as_target(const trainer::Mode& mode) const;

  const TrainerModel& trainer_;
  SessionCapabilities capabilities_;
  Duration convergence_limit_;

  trainer::Mode wanted_;
  Time wanted_since_;
  bool asked_ = false;  // the game has sent a target
  Time first_asked_at_{};  // when the game first asked the wanted target
  Time last_game_mode_at_{};     // the game's target take-overs were last counted afresh from
  std::uint64_t order_ = 0;         // the checker's events so far
  std::uint64_t counted_from_ = 0;  // the event take-overs are counted from
  bool take_back_pending_ = false;  // the game was told another app keeps its target
  std::uint64_t seq_ = 0;
  std::deque<Request> requests_;
  std::uint64_t newest_written_ = 0;

  std::deque<Time> writes_;        // the last minute's control writes
  std::deque<Time> quiet_writes_;  // and those of them that were not a new link's first set-up
  std::size_t link_writes_ = 0;    // control writes since the link came up
  Time last_news_;           // the game's last new target or weight

  std::optional<Time> last_notice_at_;
  // The newest notice about the wanted target.
  std::optional<Time> wanted_told_at_;
  std::optional<Time> rejected_told_at_;  // the game heard the trainer refuse the wanted target
  // The target the game last heard another app keeps taking, on which connection.
  std::optional<std::pair<std::size_t, std::optional<Target>>> taken_over_told_;
  Time taken_over_told_at_{};
  std::uint64_t taken_over_connection_ = 0;
  // The kind of target (variant index) the game heard the trainer does not
  // offer; a notice for each further target of that kind would be noise.
  std::set<std::size_t> unsupported_kinds_;
  std::deque<Told> told_;  // the last minute's notices

  Time last_fault_;
  bool link_up_ = true;
  Time link_up_at_;
  std::uint64_t connection_ = 0;
  std::deque<Heard> heard_take_overs_;
  std::deque<Heard> clear_take_overs_;  // those not near the wanted target
  std::optional<std::pair<Time, Target>> last_written_;  // the bridge's latest target write
  std::deque<std::pair<Time, Target>> recent_written_;    // and the few before it, newest last
  Time last_check_at_{};
  std::optional<Time> divergent_since_;
  Time paused_until_;  // the 15 s rule waits while the bridge cannot know

  std::optional<Violation> violation_;
};

}  // namespace control_sim
