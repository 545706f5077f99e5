#pragma once
// What the driver writes to a trainer's control characteristic, and when.
//
// A trainer's control point runs one procedure at a time: a write is done
// when its answer arrives (FTMS `80 opcode result`, Wahoo `[1, opcode]`);
// a write sent while one is pending is refused, and so is a target sent
// before the trainer granted control (FTMS Request Control, Wahoo unlock).
//
// The session keeps what is wanted (the newest mode, the weight) apart from
// what the trainer confirmed, and works towards the wanted state whenever the
// control point is free: control is asked for again after every loss,
// failed steps are sent again after 1 s, 2 s, 4 s, then every 5 s, and a
// target another app set is set back. Only a success answer counts as done.
// A target is never written after a newer one.
//
// No input or output happens here: the driver starts the writes it is given
// and reports back their outcome, the answers, the trainer's status and the
// time.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "central/uuid.hpp"
#include "runtime/asio.hpp"
#include "runtime/result.hpp"
#include "trainer/model/control_protocol.hpp"
#include "trainer/model/control_status.hpp"
#include "trainer/model/mode.hpp"

namespace trainer::ble {

struct ControlTiming {
  // A write not acknowledged by then fails with "write timed out".
  rt::Clock::duration write_timeout = std::chrono::seconds(5);
  // An acknowledged write without an answer by then has failed; a success
  // answer that comes later still counts.
  rt::Clock::duration answer_timeout = std::chrono::seconds(3);
  // A failed step is sent again after this, twice as long after each further
  // failure, but never more than `longest_retry` apart.
  rt::Clock::duration first_retry = std::chrono::seconds(1);
  rt::Clock::duration longest_retry = std::chrono::seconds(5);
  // A target another app changed is set back at most this often...
  rt::Clock::duration takeover_rewrite = std::chrono::seconds(5);
  // ...and the game hears of it at most this often.
  rt::Clock::duration takeover_report = std::chrono::minutes(1);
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
    rejected_target,  // `mode` answered with `result` (0x02, 0x03, 0x04)
    unsupported,      // the trainer offers no target of `mode`'s kind
    taken_over,       // another app changed the trainer's target
  };
  Kind kind;
  Mode mode{};
  std::uint8_t result = 0;
};

class ControlSession {
 public:
  using Report = std::function<void(const ControlNotice&)>;

  // Starts with `mode` wanted, as the trainer's set-up.
  ControlSession(ControlProtocol protocol, std::optional<central::Uuid> characteristic, Mode mode, float weight_kg,
                 TrainerCapabilities capabilities = {}, ControlTiming timing = {}, Report report = {});

  // The newest mode replaces any pending one.
  void set_mode(Mode mode);
  void set_weight(float kg);

  // The next write to start, when no procedure is pending and there is one.
  std::optional<ControlWrite> next(rt::Clock::time_point now);
  // The outcome of write `id`; an abandoned write's outcome is ignored.
  void on_written(std::uint64_t id, const rt::Status& status, rt::Clock::time_point now);
  // A notification of the control characteristic.
  void on_answer(const std::vector<std::uint8_t>& value, rt::Clock::time_point now);
  // A Fitness Machine Status notification.
  void on_status(const std::vector<std::uint8_t>& value, rt::Clock::time_point now);
  // Gives up on whatever has waited past its time.
  void on_time(rt::Clock::time_point now);

  // When on_time or next next has something to do.
  std::optional<rt::Clock::time_point> deadline() const;
  // Three control writes in a row timed out or found one still pending in
  // the central: the link is no use any more.
  bool link_stuck() const { return stuck_writes_ >= 3; }

  // What is wanted, what the trainer confirmed and what it offers.
  ControlStatus status() const;

 private:
  enum class Step { gain_control, start, arm, target };

  struct Procedure {
    Step step;
    std::uint8_t opcode;
    std::string name;  // in "trainer did not answer {name}"
    std::uint64_t id;
    rt::Clock::time_point sent_at;
    std::optional<rt::Clock::time_point> acknowledged_at{};
    std::optional<std::uint8_t> answer{};  // the trainer's result; 1 is success
    Mode mode{};              // a target: the mode written
    float weight_kg = 0.0f;   // arming: the weight sent
  };

  bool gated() const { return protocol_ == ControlProtocol::Ftms || protocol_ == ControlProtocol::Wahoo; }
  bool offered(const Mode& mode) const;
  bool target_due(rt::Clock::time_point now) const;
  bool weight_due() const;
  bool wants_write() const;
  std::optional<rt::Clock::time_point> blocked_until() const;
  ControlWrite start(Step step, std::vector<std::uint8_t> bytes, std::string name, rt::Clock::time_point now);
  ControlWrite start_arm(rt::Clock::time_point now);
  ControlWrite start_target(rt::Clock::time_point now);
  std::vector<std::uint8_t> target_bytes(const Mode& mode) const;
  void finish_if_done(rt::Clock::time_point now);
  void finish(const std::optional<std::string>& failure, rt::Clock::time_point now);
  void succeed(const Procedure& done);
  void answered_no(const Procedure& done, std::uint8_t result, rt::Clock::time_point now);
  // `what` is the log line.
  void fail(const Procedure& done, const std::string& what, rt::Clock::time_point now);
  void on_late_answer(std::uint8_t request, std::uint8_t result);
  bool own_target(const std::vector<std::uint8_t>& bytes) const;
  void lose_control();
  void forget_control(ControlState state);
  void taken_over(rt::Clock::time_point now);
  void report_unsupported();
  std::string failed_text(const Procedure& done, const std::string& error) const;

  ControlProtocol protocol_;
  std::optional<central::Uuid> characteristic_;
  TrainerCapabilities capabilities_;
  ControlTiming timing_;
  Report report_;

  // What is wanted.
  Mode mode_;
  bool from_setup_ = true;     // the wanted mode is the set-up's, not a command's
  bool target_dirty_ = true;   // the wanted mode still has to be written
  float weight_kg_;
  // What the trainer has confirmed.
  std::optional<Mode> confirmed_;
  bool granted_ = false;
  bool started_ = false;  // FTMS Start or Resume answered with success since control was granted
  bool sim_armed_ = false;
  float armed_weight_kg_ = 0.0f;
  ControlState control_state_ = ControlState::none;

  // What the trainer refused: the wanted mode, until it changes.
  std::optional<Mode> rejected_;
  std::optional<Mode> rejection_reported_;
  bool unsupported_reported_ = false;
  bool refusal_reported_ = false;

  // Failed steps wait before they are sent again.
  int failures_ = 0;
  bool failure_logged_ = false;
  std::optional<rt::Clock::time_point> retry_at_;
  // Another app's target is set back no sooner than this.
  std::optional<rt::Clock::time_point> rewrite_at_;
  std::optional<rt::Clock::time_point> takeover_reported_at_;
  // The bytes of the latest targets written, newest last: the trainer's
  // status echoes them.
  std::deque<std::vector<std::uint8_t>> recent_targets_;

  std::optional<Procedure> procedure_;
  std::optional<Procedure> abandoned_;  // given up on unanswered; a late success still counts
  std::uint64_t last_id_ = 0;
  int stuck_writes_ = 0;
};

}  // namespace trainer::ble
