#pragma once
// What the driver writes to a trainer's control characteristic, and when.
//
// A trainer's control point runs one procedure at a time: a write is done
// when its answer arrives (FTMS `80 opcode result`, Wahoo `[1, opcode]`);
// a write sent while one is pending is refused, and so is a target sent
// before the trainer granted control (FTMS Request Control, Wahoo unlock).
// So the session sends one write at a time and keeps mode and weight as
// states: once free it writes only the newest pending mode, then the newest
// weight if that still needs sending. A target is never written after a
// newer one.
//
// No input or output happens here: the driver starts the writes it is given
// and reports back their outcome, the answers and the time.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "central/uuid.hpp"
#include "runtime/asio.hpp"
#include "runtime/result.hpp"
#include "trainer/model/control_protocol.hpp"
#include "trainer/model/mode.hpp"

namespace trainer::ble {

struct ControlTiming {
  // A write not acknowledged by then fails with "write timed out".
  rt::Clock::duration write_timeout = std::chrono::seconds(5);
  // An acknowledged write without an answer by then is given up on.
  rt::Clock::duration answer_timeout = std::chrono::seconds(3);
  // Control that was refused, failed or went unanswered is asked for again
  // before the next target, but not more often than this.
  rt::Clock::duration control_retry = std::chrono::seconds(5);
};

struct ControlWrite {
  std::uint64_t id = 0;  // names the write when its outcome comes back
  central::Uuid characteristic;
  std::vector<std::uint8_t> bytes;
};

class ControlSession {
 public:
  // Told the trainer's result code whenever it refuses to grant control.
  using RefusedControl = std::function<void(std::uint8_t result)>;

  // Starts with `mode` pending, as the trainer's set-up.
  ControlSession(ControlProtocol protocol, std::optional<central::Uuid> characteristic, Mode mode, float weight_kg,
                 ControlTiming timing = {}, RefusedControl refused = {});

  // The newest mode replaces any pending one.
  void set_mode(Mode mode);
  void set_weight(float kg);

  // The next write to start, when no procedure is pending and there is one.
  std::optional<ControlWrite> next(rt::Clock::time_point now);
  // The outcome of write `id`; an abandoned write's outcome is ignored.
  void on_written(std::uint64_t id, const rt::Status& status, rt::Clock::time_point now);
  // A notification of the control characteristic.
  void on_answer(const std::vector<std::uint8_t>& value, rt::Clock::time_point now);
  // Gives up on whatever has waited past its time.
  void on_time(rt::Clock::time_point now);

  // When on_time next has something to do.
  std::optional<rt::Clock::time_point> deadline() const;
  // Three control writes in a row timed out or found one still pending in
  // the central: the link is no use any more.
  bool link_stuck() const { return stuck_writes_ >= 3; }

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
    // Whose failure this is: a command's debug text, nothing for the set-up.
    std::optional<std::string> command{};
    float weight_kg = 0.0f;   // arming: the weight sent
    bool for_weight = false;  // arming for a new weight rather than for a grade
  };

  bool needs_gate() const { return protocol_ == ControlProtocol::Ftms || protocol_ == ControlProtocol::Wahoo; }
  bool weight_due() const;
  ControlWrite start(Step step, std::vector<std::uint8_t> bytes, std::string name, rt::Clock::time_point now);
  ControlWrite start_target(rt::Clock::time_point now);
  void finish_if_done();
  void finish(const std::optional<rt::Error>& failure);
  void fail_pending_target(const rt::Error& error);
  std::optional<std::string> pending_command() const;
  void warn_failed(const std::optional<std::string>& command, const rt::Error& error) const;

  ControlProtocol protocol_;
  std::optional<central::Uuid> characteristic_;
  ControlTiming timing_;
  RefusedControl refused_;

  Mode mode_;
  bool mode_pending_ = true;
  bool setup_mode_ = true;  // the pending mode is the set-up's, not a command's
  float weight_kg_;
  bool sim_armed_ = false;
  float armed_weight_kg_ = 0.0f;

  bool granted_ = false;
  bool started_ = false;  // FTMS Start or Resume sent since control was granted
  std::optional<rt::Clock::time_point> gate_asked_at_;

  std::optional<Procedure> procedure_;
  std::uint64_t last_id_ = 0;
  int stuck_writes_ = 0;
};

}  // namespace trainer::ble
