#pragma once
// What the simulated trainers have in common: what they hold, how they react
// to a write, and the faults that act on the trainer itself (not the link).
// The models are pure: the simulation delivers what they answer.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "session_adapter.hpp"
#include "sim_clock.hpp"
#include "sim_random.hpp"
#include "trainer/model/control_protocol.hpp"
#include "trainer/model/mode.hpp"

namespace control_sim {

using Bytes = std::vector<std::uint8_t>;

// A target in the trainer's own units: watts, or grade in 0.01 %.
struct Target {
  enum class Kind : std::uint8_t { erg, grade };
  Kind kind = Kind::erg;
  int value = 0;
  friend bool operator==(const Target&, const Target&) = default;
};

std::string target_text(const std::optional<Target>& target);

// The trainer's reaction to one write: an answer on the control point (none:
// the trainer ignores the write) and status notifications, all sent together.
struct Reaction {
  std::optional<Bytes> answer;
  std::vector<Bytes> status;
  bool status_first = false;  // the echo comes before the answer
  bool faulty = false;        // an injected fault shaped the answer
};

// A refusal of a target (or of a Wahoo arm) the bridge wrote.
struct Refusal {
  std::optional<Target> asked;  // none: an arm
  std::uint8_t result = 0;      // FTMS result code; 0 for a Wahoo failure
  bool injected = false;        // a fault, not the trainer's nature
  Time at{};
};

// "Answer the next `count` writes of `opcode` (or all until `until`) with `result`."
struct ForcedAnswer {
  std::uint8_t opcode = 0;
  std::uint8_t result = 0;
  int count = 0;
  Time until{};
  // Takes one write of `opcode` at `now`; true when it gets the forced answer.
  bool take(std::uint8_t written, Time now) {
    if (written != opcode) return false;
    if (count > 0) {
      --count;
      return true;
    }
    return now < until;
  }
};

class TrainerModel {
 public:
  virtual ~TrainerModel() = default;

  virtual trainer::ControlProtocol protocol() const = 0;
  // What the bridge reads at connect.
  virtual SessionCapabilities capabilities() const = 0;
  virtual bool has_status() const = 0;
  virtual std::string describe() const = 0;

  virtual Reaction take(const Bytes& write, Time now) = 0;
  // The target a write carries, in the trainer's units before it fits it;
  // nothing for a write that carries none.
  virtual std::optional<Target> written_target(const Bytes& write) const = 0;
  // What the trainer holds once it took `mode` as the bridge writes it;
  // nothing when it will not take it (not offered, refused by nature).
  virtual std::optional<Target> would_hold(const trainer::Mode& mode) const = 0;
  // What the bridge should write for `mode`, fitted to the range the trainer
  // announced.
  virtual Target fitted(const trainer::Mode& mode) const = 0;

  // Faults on the trainer itself; each gives the status notifications it sends.
  virtual std::vector<Bytes> reset(Time now) = 0;
  virtual std::vector<Bytes> lose_control(Time now) = 0;
  virtual std::vector<Bytes> other_app_target(Random& random, Time now) = 0;
  virtual void link_dropped() = 0;
  void force_answer(ForcedAnswer forced) { forced_ = forced; }
  virtual std::vector<std::uint8_t> forcible_opcodes() const = 0;
  virtual std::vector<std::uint8_t> forcible_results(std::uint8_t opcode) const = 0;

  std::optional<Target> held() const { return held_; }
  // The held target changed in a way the bridge cannot have heard of (a
  // reset or another app on a trainer without status), and the trainer has
  // not taken a target from the bridge since.
  bool unannounced() const { return unannounced_; }
  // Another app's changes the bridge heard of, newest last.
  const std::deque<Time>& take_overs() const { return take_overs_; }
  Time last_take_over() const { return take_overs_.empty() ? Time{} : take_overs_.back(); }
  const std::optional<Refusal>& last_refusal() const { return last_refusal_; }
  // Whether the trainer echoed the target it holds in a status.
  bool echoed() const { return echoed_; }
  // Whether another app (or a reset) set the target it holds.
  bool held_from_elsewhere() const { return held_ && !held_by_bridge_; }

 protected:
  void hold(std::optional<Target> target, bool by_bridge, bool announced) {
    held_ = target;
    held_by_bridge_ = by_bridge;
    echoed_ = announced;
    if (by_bridge) {
      unannounced_ = false;
    } else if (!announced) {
      unannounced_ = true;
    }
  }
  void note_take_over(Time now) {
    take_overs_.push_back(now);
    while (take_overs_.size() > 8) take_overs_.pop_front();
  }

  std::optional<Target> held_;
  bool echoed_ = false;
  bool held_by_bridge_ = false;
  bool unannounced_ = false;
  std::deque<Time> take_overs_;
  std::optional<Refusal> last_refusal_;
  ForcedAnswer forced_;
};

}  // namespace control_sim
