#pragma once
// What the driver writes to a trainer's control characteristic, and when.
//
// A trainer's control point runs one procedure at a time: a write is done
// when its answer arrives (FTMS `80 opcode result`, Wahoo `[1, opcode]`), and
// a target is refused before the trainer granted control (FTMS Request
// Control and Start or Resume, Wahoo unlock). The session takes the trainer
// through those steps as one phase, keeps one record of the target the game
// wants, and reacts to every failure as the policy table says
// (control_policy.hpp).
//
// Every control loss and every reset starts a new generation: an answer owed
// from before it counts for nothing, and its opcode is not written again until
// that answer came or can no longer come, so an answer is only ever credited
// to the write that caused it. `confirmed` is what the trainer took: the
// fitted value it answered with success, or its status echo of it.
//
// No input or output happens here: the driver starts the writes it is given
// and reports back their outcome, the answers, the trainer's status and the
// time.

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "central/uuid.hpp"
#include "runtime/asio.hpp"
#include "runtime/result.hpp"
#include "trainer/ble/control_history.hpp"
#include "trainer/ble/control_policy.hpp"
#include "trainer/ble/control_target.hpp"
#include "trainer/model/control_protocol.hpp"
#include "trainer/model/control_status.hpp"
#include "trainer/model/mode.hpp"

namespace trainer::ble {

struct ControlTiming {
  // A write not acknowledged by then fails with "write timed out".
  rt::Clock::duration write_timeout = std::chrono::seconds(5);
  // An acknowledged write without an answer by then has failed...
  rt::Clock::duration answer_timeout = std::chrono::seconds(3);
  // ...but its answer may still come until this long after the
  // acknowledgement, and nothing of the same opcode is written before.
  rt::Clock::duration late_answer_window = std::chrono::seconds(5);
  // A failed step is sent again after this, twice as long after each further
  // failure in a row, but never more than `longest_retry` apart.
  rt::Clock::duration first_retry = std::chrono::seconds(1);
  rt::Clock::duration longest_retry = std::chrono::seconds(5);
  // A target another app changed is set back at most this often...
  rt::Clock::duration takeover_rewrite = std::chrono::seconds(5);
  // ...until it changed it this many times within `takeover_window`.
  int takeovers_to_yield = 3;
  rt::Clock::duration takeover_window = std::chrono::minutes(1);
  // A status echo this long after the answer to a target still reads that target.
  rt::Clock::duration echo_window = std::chrono::seconds(3);
  // Without status notifications a reset goes unseen: the target is written
  // again this often.
  rt::Clock::duration refresh_without_status = std::chrono::seconds(30);
  // Failures in a row are told at the third, or once they have lasted this
  // long: the first comes within a write's timeout, so the game hears within 15 s.
  rt::Clock::duration tell_failing_after = std::chrono::seconds(9);
  // ...or once the trainer has been kept from the target this long, so a
  // slow link cannot push the telling past 15 s.
  rt::Clock::duration tell_unmet_after = std::chrono::seconds(12);
};

// What the trainer said it offers, read at connect; absent means anything.
struct TrainerCapabilities {
  std::optional<PowerRange> power_range{};
  std::optional<LevelRange> inclination_range{};
  std::optional<LevelRange> resistance_range{};
  bool offers_erg = true;
  bool offers_grade = true;
  bool offers_inclination = true;
  bool offers_resistance = true;
  // Fitness Machine Status is subscribed: resets, control losses and other
  // apps' targets are heard.
  bool status_notifications = true;
};

struct ControlWrite {
  std::uint64_t id = 0;  // names the write when its outcome comes back
  central::Uuid characteristic;
  std::vector<std::uint8_t> bytes;
};

// What the game must hear about the trainer's control.
struct ControlNotice {
  enum class Kind {
    refused_control,  // `result`: the trainer would not grant control
    rejected_target,  // `mode` answered with `result` (0x02, 0x03): not retried until asked again
    cannot_take,      // `mode` failed three times in a row for `reason`; still trying
    unsupported,      // the trainer offers no target of `mode`'s kind
    taken_over,       // another app keeps changing the trainer's target: left to it
  };
  Kind kind;
  Mode mode{};
  std::uint8_t result = 0;
  std::string reason{};
  friend bool operator==(const ControlNotice&, const ControlNotice&) = default;
};

class ControlSession {
 public:
  using Report = std::function<void(const ControlNotice&)>;

  // Starts with `mode` wanted, as the trainer's set-up: what the trainer
  // cannot take of it is only logged, as the game never asked for it.
  ControlSession(ControlProtocol protocol, std::optional<central::Uuid> characteristic, Mode mode, float weight_kg,
                 TrainerCapabilities capabilities = {}, ControlTiming timing = {}, Report report = {});

  // The game's newest mode replaces any pending one; one the trainer already
  // holds is not written again.
  void set_mode(Mode mode, rt::Clock::time_point now);
  void set_weight(float kg, rt::Clock::time_point now);

  // What this link leaves to the next one, and taking it up on a new link
  // (before the game's mode is set again, so that what the game heard is
  // not told again).
  ControlHistory history() const;
  void resume(const ControlHistory& history, rt::Clock::time_point now);

  // The next write to start, when no procedure is pending and there is one.
  std::optional<ControlWrite> next(rt::Clock::time_point now);
  // The outcome of write `id`.
  void on_written(std::uint64_t id, const rt::Status& status, rt::Clock::time_point now);
  // A notification of the control characteristic.
  void on_answer(const std::vector<std::uint8_t>& value, rt::Clock::time_point now);
  // A Fitness Machine Status notification.
  void on_status(const std::vector<std::uint8_t>& value, rt::Clock::time_point now);
  // Gives up on whatever has waited past its time.
  void on_time(rt::Clock::time_point now);

  // When on_time or next has something to do.
  std::optional<rt::Clock::time_point> deadline() const;
  // Three control writes in a row timed out or found one still pending in
  // the central: the link is no use any more.
  bool link_stuck() const { return stuck_writes_ >= 3; }

  // What is wanted, what the trainer confirmed and what it offers.
  ControlStatus status() const;

 private:
  // Where the trainer is on its way to taking targets.
  enum class Phase { asking_control, starting, ready };

  // The one write the control point is working on.
  struct Procedure {
    ControlStep step;
    std::uint8_t opcode;
    std::string name;  // in the log lines about it
    std::uint64_t id;
    std::uint64_t generation;
    rt::Clock::time_point sent_at;
    std::optional<rt::Clock::time_point> acknowledged_at{};
    std::optional<ControlOutcome> answer{};
    std::uint8_t result = 0;          // the trainer's own result code
    bool counted_as_failure = false;  // its answer is late: already counted as no answer
    bool may_have_landed = false;     // never acknowledged: the trainer may have taken it
    std::uint64_t epoch = 0;          // a target: the record it writes...
    Mode mode{};                      // ...and the value written
    float weight_kg = 0.0f;                // arming: the weight sent
  };
  // An answer owed by a procedure of an earlier generation.
  struct StaleAnswer {
    std::uint8_t opcode;
    rt::Clock::time_point until;
  };

  // A write the session is due to make, once nothing holds it back.
  struct PlannedWrite {
    ControlStep step;
    std::vector<std::uint8_t> bytes;
    std::string name;  // in the log lines about it
  };

  bool controllable() const;
  TargetRanges ranges() const;
  bool offered(const Mode& mode) const;
  bool weight_due() const;
  bool arm_due() const;
  std::vector<std::uint8_t> target_bytes() const;
  std::optional<PlannedWrite> planned() const;
  std::optional<rt::Clock::time_point> earliest(const PlannedWrite& write) const;
  ControlWrite begin(PlannedWrite write, rt::Clock::time_point now);
  void begin_target(rt::Clock::time_point now);

  void settle_if_done(rt::Clock::time_point now);
  void settle(const Procedure& done, ControlOutcome outcome, const std::string& detail, rt::Clock::time_point now);
  void succeeded(const Procedure& done, rt::Clock::time_point now);
  void failed(const Procedure& done, ControlOutcome outcome, GameHears hears, const std::string& detail,
              rt::Clock::time_point now);
  void refused_target(const Procedure& done, std::uint8_t result);
  void regain_control(ControlOutcome why, rt::Clock::time_point now);
  void new_generation();
  rt::Clock::duration retry_wait(int failures) const;
  void back_off(rt::Clock::time_point now);
  void count_slow_write(rt::Clock::time_point now);
  void on_target_status(const std::vector<std::uint8_t>& echo, const Mode& read, rt::Clock::time_point now);
  bool rounds_write_before_latest(const Mode& read, rt::Clock::time_point now);
  void taken_over(rt::Clock::time_point now);
  rt::Clock::time_point taken_over_tell_due() const;
  bool taken_over_untold() const;
  void tell_taken_over(rt::Clock::time_point now);
  void tell(ControlNotice notice);
  void tell_after_third(ControlOutcome outcome, const std::string& reason, rt::Clock::time_point now);
  bool failing_untold() const;
  rt::Clock::time_point tell_failing_at() const;
  ControlOutcome outcome_of(std::uint8_t result) const;
  std::string answer_text(ControlOutcome outcome, std::uint8_t result) const;
  std::string failed_text(const Procedure& done, const std::string& error) const;

  ControlProtocol protocol_;
  std::optional<central::Uuid> characteristic_;
  TrainerCapabilities capabilities_;
  ControlTiming timing_;
  Report report_;

  Phase phase_ = Phase::asking_control;
  ControlState control_state_ = ControlState::none;  // what the game is shown of the phase
  std::uint64_t generation_ = 0;
  TargetRecord target_;
  float weight_kg_;
  std::optional<float> armed_weight_kg_;  // Wahoo: simulation armed with this weight
  std::optional<Mode> confirmed_;
  std::array<std::optional<rt::Clock::time_point>, std::variant_size_v<Mode>> unsupported_told_at_{};
  std::optional<Mode> confirmed_before_write_;  // what the trainer held before the latest target write
  std::vector<std::uint8_t> held_bytes_;  // the target write the trainer answered with success

  // Failures and losses in a row since the last confirmed target.
  int failures_in_row_ = 0;
  std::optional<rt::Clock::time_point> failing_since_;  // the first of them
  std::optional<rt::Clock::time_point> unmet_since_;    // the trainer last left the wanted target
  std::string last_failure_;                           // the newest one's reason
  std::optional<rt::Clock::time_point> retry_at_;
  std::optional<rt::Clock::time_point> last_loss_at_;  // control was last lost or the trainer reset

  // Another app's targets: when each came, and when the game's may go back.
  std::deque<rt::Clock::time_point> takeovers_;
  std::optional<rt::Clock::time_point> last_set_back_;
  // The status echo the trainer owes for the latest target write, and what
  // it read when it came before the answer.
  bool echo_owed_ = false;
  Mode echo_for_{};  // the target written
  std::optional<rt::Clock::time_point> echo_until_;
  std::optional<Mode> echoed_;
  bool overtaken_ = false;  // another app set a target since the latest target write
  std::vector<std::uint8_t> held_echo_;    // the trainer's echo of the held target
  struct RecentWrite {
    std::vector<std::uint8_t> bytes;
    Mode mode;                         // the target it carried
    std::uint64_t generation;          // when it was written
    rt::Clock::time_point echo_until;  // its echo can come no later
    bool taken = false;                // the trainer answered it with success
    bool read = false;                 // its echo, or the trainer's reading of it, came
    bool rounded_read = false;         // ...and was not a clamp
    std::vector<std::uint8_t> read_echo{};  // the echo read as it

    bool owes_echo(rt::Clock::time_point now) const { return now <= echo_until; }
    void echo_done() { echo_until = rt::Clock::time_point::min(); }
  };
  std::deque<RecentWrite> recent_writes_;  // the latest few, newest last
  void echoed_in_order(std::deque<RecentWrite>::iterator echoed);
  void earlier_echoed(std::deque<RecentWrite>::iterator upto);
  void took_latest(const std::vector<std::uint8_t>& echo, const Mode& read,
                   std::deque<RecentWrite>::iterator exact_echo);
  void took_earlier(std::deque<RecentWrite>::iterator echoed, const Mode& read);
  std::deque<RecentWrite>::iterator echoed_write(const std::vector<std::uint8_t>& echo, bool exact,
                                                 rt::Clock::time_point now);
  // Without status: when the held target is written again.
  std::optional<rt::Clock::time_point> refresh_at_;

  std::optional<Procedure> procedure_;
  std::vector<StaleAnswer> stale_answers_;
  std::uint64_t last_id_ = 0;
  int stuck_writes_ = 0;
};

}  // namespace trainer::ble
