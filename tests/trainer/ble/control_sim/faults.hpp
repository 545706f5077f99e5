#pragma once
// The fault injector: draws the faults of a run from the seed, one row of
// the trainer's failure table after another (refusals by result code, Wahoo
// failures, write errors, writes never acknowledged, answers lost or late,
// resets and control losses, also inside an answer window, another app's
// targets, dropped and hung links), and decides what the link does to each
// write while a link fault lasts.

#include <optional>
#include <string>

#include "sim_clock.hpp"
#include "sim_random.hpp"
#include "trainer_model.hpp"

namespace control_sim {

struct Fault {
  enum class Kind : std::uint8_t {
    forced_answer,       // the trainer answers `forced` for an opcode
    write_errors,        // writes fail with "ATT error: 0x03"
    unacknowledged,      // writes are never acknowledged (the trainer may still take them)
    lost_answers,        // the trainer takes writes but its answers are lost
    slow_answers,        // answers come 0.5..6 s late
    reset,               // the trainer restarts
    reset_in_window,     // ...while the bridge waits for an answer
    control_lost,        // the trainer no longer counts the bridge as its controller
    control_lost_in_window,
    control_dropped_silently,  // ...and says nothing
    other_app_once,      // another app sets its own target
    other_app_repeated,  // ...every `period` for `duration`
    link_drop,           // the link goes down; a new session on reconnect
    hang,                // no write completes until the link is dropped
  };
  Kind kind = Kind::reset;
  ForcedAnswer forced;
  int count = 0;
  Duration duration{};
  Duration period{};
  bool taken = false;  // writes never acknowledged: the trainer still takes them
};

const char* fault_name(Fault::Kind kind);

// What the link does to one write.
struct WriteFate {
  bool reaches_trainer = true;
  bool acknowledged = true;
  bool failed = false;       // the write ends with an error
  bool answer_lost = false;
  Duration ack_delay{};
  Duration processing{};  // until the trainer takes the write and answers
  bool faulty = false;       // a fault shaped this write
};

class FaultInjector {
 public:
  FaultInjector(Random& random, const TrainerModel& trainer, Time start);

  Time next_at() const { return next_at_; }
  // The fault due at next_at(); draws when the next one comes.
  Fault take(Random& random, Time now);
  // Starts a link fault.
  void start(const Fault& fault, Time now);
  WriteFate on_write(Random& random, Time now);
  void link_dropped() { hung_ = false; }
  bool hung() const { return hung_; }
  // How long the trainer's notifications take to reach the bridge; the same
  // for each, so that they arrive in the order they were sent.
  Duration latency() const { return std::chrono::milliseconds(latency_ms_); }
  std::string describe() const;

 private:
  Fault draw(Random& random, Time now) const;

  const TrainerModel& trainer_;
  Time next_at_;
  Duration mean_gap_{};
  bool quiet_ = false;  // a run without faults
  int ack_ms_ = 0;      // the link's usual delays
  int answer_ms_ = 0;
  int latency_ms_ = 0;

  int write_errors_ = 0;
  Time write_errors_until_{};
  int unacknowledged_ = 0;
  bool unacknowledged_taken_ = false;
  int lost_answers_ = 0;
  Time lost_answers_until_{};
  Time slow_until_{};
  bool hung_ = false;
};

}  // namespace control_sim
