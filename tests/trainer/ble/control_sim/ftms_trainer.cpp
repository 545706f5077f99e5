#include "ftms_trainer.hpp"

#include <algorithm>
#include <variant>

#include "runtime/round_half_away.hpp"
#include "trainer/codec/ftms.hpp"

namespace control_sim {
namespace {

namespace ftms = trainer::codec::ftms;

constexpr std::uint8_t op_request_control = 0x00;
constexpr std::uint8_t op_set_target_power = 0x05;
constexpr std::uint8_t op_start_or_resume = 0x07;
constexpr std::uint8_t op_set_simulation = 0x11;
constexpr std::uint8_t ok = 0x01;
constexpr std::uint8_t not_supported = 0x02;
constexpr std::uint8_t invalid_parameter = 0x03;
constexpr std::uint8_t not_permitted = 0x05;

int i16_at(const Bytes& bytes, std::size_t at) {
  if (bytes.size() < at + 2) return 0;
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8)));
}

void put_i16(Bytes& out, int value) {
  const auto bits = static_cast<std::uint16_t>(static_cast<std::int16_t>(value));
  out.push_back(static_cast<std::uint8_t>(bits & 0xFF));
  out.push_back(static_cast<std::uint8_t>(bits >> 8));
}

// Clamped to the range, rounded to the step counted from its bottom, as a
// trainer's firmware and the bridge both fit a power.
int fit(int watts, int min, int max, int step) {
  const int clamped = std::clamp(watts, min, max);
  int fitted = min + static_cast<int>(rt::round_half_away(static_cast<double>(clamped - min) / step)) * step;
  if (fitted > max) fitted -= step;
  return fitted;
}

int grade_hundredths(float grade_pct) { return i16_at(ftms::set_indoor_bike_simulation(0.0f, grade_pct, 0.0f, 0.0f), 3); }

}  // namespace

FtmsProfile draw_ftms_profile(Random& random) {
  FtmsProfile p;
  p.status = random.chance(0.75);
  const int offers = random.between(0, 19);
  p.offers_grade = offers != 0;       // power only
  p.offers_erg = offers != 1;         // grade only
  p.refuses_grade = random.chance(0.05);
  p.start_result = random.chance(0.15) ? not_supported : ok;
  p.min_w = random.chance(0.5) ? 0 : random.between(1, 10) * 5;
  p.step_w = random.chance(0.6) ? 1 : random.chance(0.5) ? 5 : 10;
  p.max_w = p.min_w + p.step_w * random.between(40, 200) * (p.step_w == 1 ? 10 : 1);
  p.internal_step_w = p.step_w == 1 && random.chance(0.3) ? 5 : p.step_w;
  p.announces_range = random.chance(0.8);
  p.refuses_out_of_range = !p.announces_range && random.chance(0.5);
  if (random.chance(0.5)) {
    p.min_grade = -random.between(5, 20) * 100;
    p.max_grade = random.between(8, 25) * 100;
  }
  p.echo_first = random.chance(0.5);
  return p;
}

SessionCapabilities FtmsTrainer::capabilities() const {
  SessionCapabilities c;
  if (profile_.announces_range) {
    c.power_range = trainer::PowerRange{static_cast<std::int16_t>(profile_.min_w),
                                        static_cast<std::int16_t>(profile_.max_w),
                                        static_cast<std::uint16_t>(profile_.step_w)};
  }
  if (profile_.min_grade) {
    c.inclination_range = trainer::LevelRange{static_cast<float>(*profile_.min_grade) / 100.0f,
                                              static_cast<float>(*profile_.max_grade) / 100.0f, 0.1f};
  }
  c.offers_erg = profile_.offers_erg;
  c.offers_grade = profile_.offers_grade;
  c.status_notifications = profile_.status;
  return c;
}

std::string FtmsTrainer::describe() const {
  const auto& p = profile_;
  std::string text = "FTMS trainer: status " + std::string(p.status ? "yes" : "no") + ", offers " +
                     (p.offers_erg ? "erg " : "") + (p.offers_grade ? "grade" : "") +
                     (p.refuses_grade ? " (but refuses grades with 0x02)" : "") + ", Start answered " +
                     std::to_string(p.start_result) + ", power " + std::to_string(p.min_w) + ".." +
                     std::to_string(p.max_w) + " W step " + std::to_string(p.step_w) + " (holds step " +
                     std::to_string(p.internal_step_w) + "), range " +
                     (p.announces_range ? "announced" : p.refuses_out_of_range ? "unannounced, refuses outside"
                                                                               : "unannounced, clamps");
  if (p.min_grade) text += ", grade clamped to " + std::to_string(*p.min_grade) + ".." + std::to_string(*p.max_grade);
  return text + (p.echo_first ? ", echo before answer" : ", echo after answer");
}

Reaction FtmsTrainer::answer(std::uint8_t opcode, std::uint8_t result) const {
  Reaction reaction;
  reaction.answer = Bytes{0x80, opcode, result};
  reaction.status_first = profile_.echo_first;
  return reaction;
}

Reaction FtmsTrainer::refuse(std::uint8_t opcode, std::uint8_t result, std::optional<Target> asked, bool injected,
                             Time now) {
  if (asked) last_refusal_ = Refusal{asked, result, injected, now};
  auto reaction = answer(opcode, result);
  reaction.faulty = injected;
  return reaction;
}

Reaction FtmsTrainer::take(const Bytes& write, Time now) {
  if (write.empty()) return {};
  const std::uint8_t opcode = write[0];
  if (opcode == op_request_control) {
    if (forced_.take(opcode, now)) return refuse(opcode, forced_.result, std::nullopt, true, now);
    controller_ = true;
    return answer(opcode, ok);
  }
  if (!controller_) return answer(opcode, not_permitted);
  if (forced_.take(opcode, now)) {
    if (forced_.result == not_permitted) controller_ = false;  // it no longer counts the bridge as its controller
    return refuse(opcode, forced_.result, written_target(write), true, now);
  }
  switch (opcode) {
    case op_start_or_resume:
      if (profile_.start_result != ok) return answer(opcode, profile_.start_result);
      started_ = true;
      return answer(opcode, ok);
    case op_set_target_power:
      return take_power(write, now);
    case op_set_simulation:
      return take_grade(write, now);
    default:
      return answer(opcode, not_supported);
  }
}

Reaction FtmsTrainer::take_power(const Bytes& write, Time now) {
  const auto asked = written_target(write);
  const int watts = asked->value;
  if (!profile_.offers_erg) return refuse(op_set_target_power, not_supported, asked, false, now);
  if (profile_.refuses_out_of_range && (watts < profile_.min_w || watts > profile_.max_w)) {
    return refuse(op_set_target_power, invalid_parameter, asked, false, now);
  }
  const Target held{Target::Kind::erg, held_watts(watts)};
  hold(held, true, profile_.status);
  auto reaction = answer(op_set_target_power, ok);
  if (profile_.status) {
    Bytes echo{0x08};
    put_i16(echo, held.value);
    reaction.status.push_back(std::move(echo));
  }
  return reaction;
}

Reaction FtmsTrainer::take_grade(const Bytes& write, Time now) {
  const auto asked = written_target(write);
  if (!profile_.offers_grade || profile_.refuses_grade) return refuse(op_set_simulation, not_supported, asked, false, now);
  const Target held{Target::Kind::grade, held_grade(asked->value)};
  hold(held, true, profile_.status);
  auto reaction = answer(op_set_simulation, ok);
  if (profile_.status && write.size() >= 7) {
    Bytes echo{0x12, write[1], write[2]};
    put_i16(echo, held.value);
    echo.push_back(write[5]);
    echo.push_back(write[6]);
    reaction.status.push_back(std::move(echo));
  }
  return reaction;
}

int FtmsTrainer::held_watts(int watts) const {
  return fit(watts, profile_.min_w, profile_.max_w, profile_.internal_step_w);
}

int FtmsTrainer::held_grade(int hundredths) const {
  if (!profile_.min_grade) return hundredths;
  return std::clamp(hundredths, *profile_.min_grade, *profile_.max_grade);
}

std::optional<Target> FtmsTrainer::written_target(const Bytes& write) const {
  if (write.size() >= 3 && write[0] == op_set_target_power) return Target{Target::Kind::erg, i16_at(write, 1)};
  if (write.size() >= 5 && write[0] == op_set_simulation) return Target{Target::Kind::grade, i16_at(write, 3)};
  return std::nullopt;
}

Target FtmsTrainer::fitted(const trainer::Mode& mode) const {
  if (const auto* erg = std::get_if<trainer::Erg>(&mode)) {
    const int watts = erg->watts;
    if (!profile_.announces_range) return Target{Target::Kind::erg, std::min(watts, 32767)};
    return Target{Target::Kind::erg, fit(watts, profile_.min_w, profile_.max_w, profile_.step_w)};
  }
  return Target{Target::Kind::grade, grade_hundredths(std::get<trainer::Sim>(mode).grade_pct)};
}

std::optional<Target> FtmsTrainer::would_hold(const trainer::Mode& mode) const {
  const auto written = fitted(mode);
  if (written.kind == Target::Kind::erg) {
    if (!profile_.offers_erg) return std::nullopt;
    if (profile_.refuses_out_of_range && (written.value < profile_.min_w || written.value > profile_.max_w)) {
      return std::nullopt;
    }
    return Target{Target::Kind::erg, held_watts(written.value)};
  }
  if (!profile_.offers_grade || profile_.refuses_grade) return std::nullopt;
  return Target{Target::Kind::grade, held_grade(written.value)};
}

std::vector<Bytes> FtmsTrainer::reset(Time) {
  controller_ = false;
  started_ = false;
  hold(std::nullopt, false, profile_.status);
  if (!profile_.status) return {};
  return {Bytes{0x01}};
}

std::vector<Bytes> FtmsTrainer::lose_control(Time) {
  controller_ = false;
  if (!profile_.status) return {};
  return {Bytes{0xFF}};
}

std::vector<Bytes> FtmsTrainer::other_app_target(Random& random, Time now) {
  Target target;
  const bool erg = profile_.offers_erg && (!profile_.offers_grade || random.chance(0.7));
  if (erg) {
    target = Target{Target::Kind::erg, held_watts(random.between(50, 400))};
  } else {
    target = Target{Target::Kind::grade, held_grade(random.between(-500, 1200))};
  }
  if (held_ == target) return {};
  hold(target, false, profile_.status);
  if (!profile_.status) return {};
  note_take_over(now);
  if (erg) {
    Bytes echo{0x08};
    put_i16(echo, target.value);
    return {echo};
  }
  Bytes echo{0x12, 0x00, 0x00};
  put_i16(echo, target.value);
  echo.push_back(0x28);
  echo.push_back(0x33);
  return {echo};
}

void FtmsTrainer::link_dropped() {
  controller_ = false;
  started_ = false;
}

std::vector<std::uint8_t> FtmsTrainer::forcible_opcodes() const {
  return {op_request_control, op_start_or_resume, op_set_target_power, op_set_simulation};
}

std::vector<std::uint8_t> FtmsTrainer::forcible_results(std::uint8_t opcode) const {
  if (opcode == op_request_control) return {0x04, not_permitted};
  if (opcode == op_start_or_resume) return {0x04, not_permitted};
  return {not_supported, invalid_parameter, 0x04, not_permitted};
}

}  // namespace control_sim
