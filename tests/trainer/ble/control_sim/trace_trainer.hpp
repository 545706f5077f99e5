#pragma once
// The trainer of a rider's trace as a trainer model: it answers each of the
// session's control writes as the trace's trainer answered the write of the
// same opcode at that point of the ride, and holds what those answers and
// the trace's status notifications say it holds. Which trace write a
// session's write plays: the newest one of its opcode made by then; when the
// session played that one already (it writes faster than the trace did),
// the next one on the same connection of the trace, or once they are used
// up that connection's last one again. An opcode the trace never wrote gets
// no answer: the trainer is silent to it. A trainer that has not granted
// control on this link, or lost it (a reset, a loss of control in its
// status), takes nothing but the request for control, as trainers do: FTMS
// answers "control not permitted" (80 opcode 05) in the trace's time, Wahoo
// ignores the write.

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "trace_schedule.hpp"
#include "trainer_model.hpp"

namespace control_sim {

// How the trainer answers one of the session's writes.
struct Played {
  const TracedWrite* as = nullptr;  // none: the trace never wrote its opcode
  bool without_control = false;     // made up for a trainer that has not granted control
};

class TraceTrainer final : public TrainerModel {
 public:
  explicit TraceTrainer(const TraceSchedule& schedule);

  trainer::ControlProtocol protocol() const override { return schedule_.protocol; }
  SessionCapabilities capabilities() const override { return schedule_.capabilities; }
  bool has_status() const override { return schedule_.capabilities.status_notifications; }
  std::string describe() const override;

  // The session's write at `at_ms` (the trace's clock).
  Played play(const Bytes& write, std::int64_t at_ms);
  // The trainer took `write` as the trace's trainer took `played` (on its
  // answer or its echo, whichever reaches the bridge first).
  void took(const Bytes& write, const TracedWrite& played, Time now);
  // Whether `played` means the trainer took the write (answered with
  // success, or echoed it).
  bool taken(const TracedWrite& played) const;
  // The status echo of the session's `write`, as the trace's trainer echoed
  // its own writes of that kind.
  Bytes echo(const Bytes& write) const;
  // A status of the trace at its offset: a reset, another app's target.
  // True when it was another app's target.
  bool status(const Bytes& value, Time now);

  Reaction take(const Bytes&, Time) override { return {}; }
  std::optional<Target> written_target(const Bytes& write) const override { return shape_->written_target(write); }
  std::optional<Target> would_hold(const trainer::Mode& mode) const override;
  Target fitted(const trainer::Mode& mode) const override { return shape_->fitted(mode); }

  std::vector<Bytes> reset(Time) override { return {}; }
  std::vector<Bytes> lose_control(Time) override { return {}; }
  std::vector<Bytes> other_app_target(Random&, Time) override { return {}; }
  void link_dropped() override { controlled_ = false; }
  std::vector<std::uint8_t> forcible_opcodes() const override { return {}; }
  std::vector<std::uint8_t> forcible_results(std::uint8_t) const override { return {}; }

 private:
  bool success(const Bytes& answer) const;
  std::uint8_t request_control() const;
  std::uint8_t target_opcode(const Target& target) const;
  Target held_of(Target target) const;

  const TraceSchedule& schedule_;
  // A model of the same protocol and ranges: how the bridge fits a target
  // and what a write carries, the same for a trace as for a simulated trainer.
  std::unique_ptr<TrainerModel> shape_;
  std::map<std::uint8_t, std::size_t> next_;  // per opcode: the trace's next write not played yet
  std::set<std::uint8_t> ever_taken_;        // opcodes the trace's trainer took at least once
  bool controlled_ = false;  // the trainer granted the bridge control on this link
  std::deque<TracedWrite> without_control_;  // the answers made up for writes without control
};

}  // namespace control_sim
