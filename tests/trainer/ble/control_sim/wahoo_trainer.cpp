#include "wahoo_trainer.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include "trainer/codec/wahoo.hpp"

namespace control_sim {
namespace {

namespace wahoo = trainer::codec::wahoo;

constexpr std::uint8_t op_unlock = 0x20;
constexpr std::uint8_t op_erg = 0x42;
constexpr std::uint8_t op_sim = 0x43;
constexpr std::uint8_t op_grade = 0x46;

int u16_at(const Bytes& bytes, std::size_t at) {
  if (bytes.size() < at + 2) return 0;
  return bytes[at] | (bytes[at + 1] << 8);
}

// The grade field spans -100 % .. +100 % over 0..65535; in 0.01 %.
int grade_hundredths(int raw) {
  return static_cast<int>(std::lround((static_cast<double>(raw) * 2.0 / 65535.0 - 1.0) * 10000.0));
}

}  // namespace

WahooProfile draw_wahoo_profile(Random& random) {
  WahooProfile p;
  p.max_w = random.chance(0.5) ? 2000 : 1500;
  p.refuses_erg = random.chance(0.05);
  return p;
}

SessionCapabilities WahooTrainer::capabilities() const {
  SessionCapabilities c;
  c.status_notifications = false;
  return c;
}

std::string WahooTrainer::describe() const {
  return "Wahoo trainer: power 0.." + std::to_string(profile_.max_w) + " W (clamps)" +
         (profile_.refuses_erg ? ", refuses every ERG request" : "");
}

Reaction WahooTrainer::answer(std::uint8_t opcode, bool success) const {
  Reaction reaction;
  reaction.answer = Bytes{static_cast<std::uint8_t>(success ? 1 : 0), opcode};
  return reaction;
}

Reaction WahooTrainer::refuse(std::uint8_t opcode, std::optional<Target> asked, bool injected, Time now) {
  last_refusal_ = Refusal{asked, 0, injected, now};
  auto reaction = answer(opcode, false);
  reaction.faulty = injected;
  return reaction;
}

Reaction WahooTrainer::take(const Bytes& write, Time now) {
  if (write.empty()) return {};
  const std::uint8_t opcode = write[0];
  if (opcode == op_unlock) {
    if (forced_.take(opcode, now)) {
      auto reaction = answer(opcode, false);
      reaction.faulty = true;
      return reaction;
    }
    unlocked_ = true;
    return answer(opcode, true);
  }
  if (!unlocked_) return {};  // ignored
  if (forced_.take(opcode, now)) return refuse(opcode, written_target(write), true, now);
  switch (opcode) {
    case op_erg: {
      const auto asked = written_target(write);
      if (profile_.refuses_erg) return refuse(opcode, asked, false, now);
      armed_weight_.reset();  // the trainer leaves simulation
      hold(Target{Target::Kind::erg, std::min(asked->value, profile_.max_w)}, true, false);
      return answer(opcode, true);
    }
    case op_sim:
      // A new weight keeps the grade; from ERG the road starts level.
      if (!armed_weight_) hold(Target{Target::Kind::grade, 0}, true, false);
      armed_weight_ = u16_at(write, 1);
      return answer(opcode, true);
    case op_grade:
      if (!armed_weight_) return refuse(opcode, written_target(write), false, now);
      hold(written_target(write), true, false);
      return answer(opcode, true);
    default:
      return answer(opcode, false);
  }
}

std::optional<Target> WahooTrainer::written_target(const Bytes& write) const {
  if (write.size() >= 3 && write[0] == op_erg) return Target{Target::Kind::erg, u16_at(write, 1)};
  if (write.size() >= 3 && write[0] == op_grade) return Target{Target::Kind::grade, grade_hundredths(u16_at(write, 1))};
  return std::nullopt;
}

Target WahooTrainer::fitted(const trainer::Mode& mode) const {
  if (const auto* erg = std::get_if<trainer::Erg>(&mode)) return written_target(wahoo::set_erg_mode(erg->watts)).value();
  return written_target(wahoo::set_sim_grade(std::get<trainer::Sim>(mode).grade_pct)).value();
}

std::optional<Target> WahooTrainer::would_hold(const trainer::Mode& mode) const {
  auto target = fitted(mode);
  if (target.kind == Target::Kind::erg) {
    if (profile_.refuses_erg) return std::nullopt;
    target.value = std::min(target.value, profile_.max_w);
  }
  return target;
}

std::vector<Bytes> WahooTrainer::reset(Time) {
  unlocked_ = false;
  armed_weight_.reset();
  hold(std::nullopt, false, false);
  return {};
}

std::vector<Bytes> WahooTrainer::lose_control(Time) {
  unlocked_ = false;
  return {};
}

std::vector<Bytes> WahooTrainer::other_app_target(Random& random, Time) {
  const Target target{Target::Kind::erg, random.between(50, 400)};
  if (held_ == target) return {};
  armed_weight_.reset();
  hold(target, false, false);
  return {};
}

void WahooTrainer::link_dropped() {
  unlocked_ = false;
  armed_weight_.reset();
}

std::vector<std::uint8_t> WahooTrainer::forcible_opcodes() const { return {op_unlock, op_erg, op_sim, op_grade}; }

std::vector<std::uint8_t> WahooTrainer::forcible_results(std::uint8_t) const { return {0}; }

}  // namespace control_sim
