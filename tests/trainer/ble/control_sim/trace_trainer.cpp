#include "trace_trainer.hpp"

#include <algorithm>
#include <cmath>

#include "ftms_trainer.hpp"
#include "wahoo_trainer.hpp"

namespace control_sim {
namespace {

constexpr std::uint8_t ftms_answer = 0x80;
constexpr std::uint8_t ftms_request_control = 0x00;
constexpr std::uint8_t ftms_success = 0x01;
constexpr std::uint8_t ftms_not_permitted = 0x05;
constexpr std::uint8_t status_control_lost = 0xFF;
constexpr std::uint8_t ftms_power = 0x05;
constexpr std::uint8_t ftms_simulation = 0x11;
constexpr std::uint8_t status_reset = 0x01;
constexpr std::uint8_t status_power = 0x08;
constexpr std::uint8_t status_simulation = 0x12;
constexpr std::uint8_t wahoo_unlock = 0x20;
constexpr std::uint8_t wahoo_erg = 0x42;
constexpr std::uint8_t wahoo_arm = 0x43;
constexpr std::uint8_t wahoo_grade = 0x46;

int hundredths(float value) { return static_cast<int>(std::lround(value * 100.0f)); }

int i16_at(const Bytes& bytes, std::size_t at) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8)));
}

std::unique_ptr<TrainerModel> shape_of(const TraceSchedule& schedule) {
  if (schedule.protocol == trainer::ControlProtocol::Wahoo) return std::make_unique<WahooTrainer>(WahooProfile{});
  const auto& c = schedule.capabilities;
  FtmsProfile p;
  p.status = c.status_notifications;
  p.offers_erg = c.offers_erg;
  p.offers_grade = c.offers_grade;
  p.announces_range = c.power_range.has_value();
  if (c.power_range) {
    p.min_w = c.power_range->min_w;
    p.max_w = c.power_range->max_w;
    p.step_w = std::max<int>(1, c.power_range->step_w);
    p.internal_step_w = p.step_w;
  }
  if (c.inclination_range) {
    p.min_grade = hundredths(c.inclination_range->min);
    p.max_grade = hundredths(c.inclination_range->max);
  }
  return std::make_unique<FtmsTrainer>(p);
}

}  // namespace

TraceTrainer::TraceTrainer(const TraceSchedule& schedule) : schedule_(schedule), shape_(shape_of(schedule)) {
  for (const auto& [opcode, writes] : schedule_.writes) {
    if (std::any_of(writes.begin(), writes.end(), [&](const TracedWrite& w) { return taken(w); })) {
      ever_taken_.insert(opcode);
    }
  }
}

std::string TraceTrainer::describe() const {
  const auto& c = schedule_.capabilities;
  std::string text = std::string("the trace's ") +
                     (schedule_.protocol == trainer::ControlProtocol::Ftms ? "FTMS trainer " : "Wahoo trainer ") + schedule_.trainer +
                     ", status " + (c.status_notifications ? "yes" : "no");
  if (c.power_range) {
    text += ", power " + std::to_string(c.power_range->min_w) + ".." + std::to_string(c.power_range->max_w) +
            " W step " + std::to_string(c.power_range->step_w);
  }
  if (c.inclination_range) {
    text += ", grade " + std::to_string(hundredths(c.inclination_range->min)) + ".." +
            std::to_string(hundredths(c.inclination_range->max)) + " x 0.01 %";
  }
  std::size_t writes = 0;
  for (const auto& [opcode, list] : schedule_.writes) writes += list.size();
  return text + ", " + std::to_string(writes) + " control writes recorded";
}

Played TraceTrainer::play(const Bytes& write, std::int64_t at_ms) {
  if (write.empty()) return {};
  const auto found = schedule_.writes.find(write[0]);
  if (found == schedule_.writes.end() || found->second.empty()) return {};
  const auto& list = found->second;
  auto& next = next_[write[0]];
  // The newest of the trace's writes made by then...
  const auto made = static_cast<std::size_t>(
      std::upper_bound(list.begin(), list.end(), at_ms, [](std::int64_t at, const TracedWrite& w) { return at < w.at_ms; }) -
      list.begin());
  const std::size_t newest = made == 0 ? 0 : made - 1;
  // ...unless the session played it already: then the next one on the same
  // connection of the trace, or that connection's last one again.
  std::size_t index = std::min(std::max(next, newest), list.size() - 1);
  while (index > newest && list[index].connection != list[newest].connection) --index;
  if (!controlled_ && write[0] != request_control()) {
    // In the trace's time, but not the trace's answer: that one is left for
    // when control is back.
    auto refused = list[index];
    refused.error.reset();
    refused.echo_ms.reset();
    refused.answer.reset();
    if (schedule_.protocol == trainer::ControlProtocol::Ftms) {
      refused.answer = Bytes{ftms_answer, write[0], ftms_not_permitted};
      if (!list[index].answer) refused.answer_ms = 0;
    }
    if (without_control_.size() > 64) without_control_.pop_front();  // long answered
    return {&without_control_.emplace_back(std::move(refused)), true};
  }
  next = std::max(next, index + 1);
  return {&list[index], false};
}

std::uint8_t TraceTrainer::request_control() const {
  return schedule_.protocol == trainer::ControlProtocol::Ftms ? ftms_request_control : wahoo_unlock;
}

bool TraceTrainer::success(const Bytes& answer) const {
  if (schedule_.protocol == trainer::ControlProtocol::Ftms) {
    return answer.size() >= 3 && answer[0] == ftms_answer && answer[2] == ftms_success;
  }
  return answer.size() >= 2 && answer[0] == 1;
}

bool TraceTrainer::taken(const TracedWrite& played) const {
  return !played.error && (played.echo_ms || (played.answer && success(*played.answer)));
}

std::uint8_t TraceTrainer::target_opcode(const Target& target) const {
  if (schedule_.protocol == trainer::ControlProtocol::Ftms) {
    return target.kind == Target::Kind::erg ? ftms_power : ftms_simulation;
  }
  return target.kind == Target::Kind::erg ? wahoo_erg : wahoo_grade;
}

// A grade beyond the range the trainer announced is held at its end.
Target TraceTrainer::held_of(Target target) const {
  const auto& range = schedule_.capabilities.inclination_range;
  if (target.kind == Target::Kind::grade && range) {
    target.value = std::clamp(target.value, hundredths(range->min), hundredths(range->max));
  }
  return target;
}

std::optional<Target> TraceTrainer::would_hold(const trainer::Mode& mode) const {
  const auto target = fitted(mode);
  if (ever_taken_.count(target_opcode(target)) == 0) return std::nullopt;
  return held_of(target);
}

void TraceTrainer::took(const Bytes& write, const TracedWrite& played, Time now) {
  const auto target = written_target(write);
  if (taken(played)) {
    if (write[0] == request_control()) controlled_ = true;
    if (target) {
      hold(held_of(*target), true, has_status() && played.echo_ms.has_value());
    } else if (schedule_.protocol == trainer::ControlProtocol::Wahoo && write[0] == wahoo_arm &&
               (!held_ || held_->kind != Target::Kind::grade)) {
      hold(Target{Target::Kind::grade, 0}, true, false);  // from ERG the road starts level
    }
    return;
  }
  if (!played.answer) return;
  const bool wahoo = schedule_.protocol == trainer::ControlProtocol::Wahoo;
  if (target) {
    last_refusal_ = Refusal{target, wahoo ? std::uint8_t{0} : (*played.answer)[2], false, now};
  } else if (wahoo && write[0] == wahoo_arm) {
    last_refusal_ = Refusal{std::nullopt, 0, false, now};
  }
}

Bytes TraceTrainer::echo(const Bytes& write) const {
  const auto opcode = ftms_echo_opcode(write[0]);
  if (!opcode) return {};
  Bytes echo{*opcode};
  if (write[0] == ftms_power && write.size() >= 3) {
    const auto held = held_of(*written_target(write));
    echo.push_back(static_cast<std::uint8_t>(held.value & 0xFF));
    echo.push_back(static_cast<std::uint8_t>((held.value >> 8) & 0xFF));
  } else if (write[0] == ftms_simulation && write.size() >= 7) {
    const auto held = held_of(*written_target(write));
    echo.insert(echo.end(), {write[1], write[2], static_cast<std::uint8_t>(held.value & 0xFF),
                             static_cast<std::uint8_t>((held.value >> 8) & 0xFF), write[5], write[6]});
  } else {
    echo.insert(echo.end(), write.begin() + 1, write.end());
  }
  return echo;
}

bool TraceTrainer::status(const Bytes& value, Time now) {
  if (value.empty()) return false;
  if (value[0] == status_reset) {
    controlled_ = false;
    hold(std::nullopt, false, true);
    return false;
  }
  if (value[0] == status_control_lost) {
    controlled_ = false;
    return false;
  }
  std::optional<Target> target;
  if (value[0] == status_power && value.size() >= 3) target = Target{Target::Kind::erg, i16_at(value, 1)};
  if (value[0] == status_simulation && value.size() >= 5) target = Target{Target::Kind::grade, i16_at(value, 3)};
  if (!target || held_ == target) return false;
  hold(target, false, true);
  note_take_over(now);
  return true;
}

}  // namespace control_sim
