#include "faults.hpp"

#include <array>
#include <utility>

namespace control_sim {
namespace {

using Kind = Fault::Kind;

struct Weighted {
  Kind kind;
  int weight;
};

constexpr std::array ftms_faults{
    Weighted{Kind::forced_answer, 25},   Weighted{Kind::write_errors, 8},
    Weighted{Kind::unacknowledged, 5},   Weighted{Kind::lost_answers, 8},
    Weighted{Kind::slow_answers, 8},     Weighted{Kind::reset, 8},
    Weighted{Kind::reset_in_window, 6},  Weighted{Kind::control_lost, 5},
    Weighted{Kind::control_lost_in_window, 4}, Weighted{Kind::control_dropped_silently, 4},
    Weighted{Kind::other_app_once, 6},   Weighted{Kind::other_app_repeated, 7},
    Weighted{Kind::link_drop, 4},        Weighted{Kind::hang, 2},
};

constexpr std::array wahoo_faults{
    Weighted{Kind::forced_answer, 25},   Weighted{Kind::write_errors, 8},
    Weighted{Kind::unacknowledged, 5},   Weighted{Kind::lost_answers, 8},
    Weighted{Kind::slow_answers, 8},     Weighted{Kind::reset, 10},
    Weighted{Kind::reset_in_window, 4},  Weighted{Kind::control_lost, 5},
    Weighted{Kind::other_app_once, 5},   Weighted{Kind::link_drop, 4},
    Weighted{Kind::hang, 2},
};

template <std::size_t N>
Kind pick(Random& random, const std::array<Weighted, N>& table) {
  int total = 0;
  for (const auto& row : table) total += row.weight;
  int roll = random.between(0, total - 1);
  for (const auto& row : table) {
    if (roll < row.weight) return row.kind;
    roll -= row.weight;
  }
  return table.back().kind;
}

}  // namespace

const char* fault_name(Kind kind) {
  switch (kind) {
    case Kind::forced_answer: return "forced answer";
    case Kind::write_errors: return "write errors";
    case Kind::unacknowledged: return "writes never acknowledged";
    case Kind::lost_answers: return "answers lost";
    case Kind::slow_answers: return "answers late";
    case Kind::reset: return "trainer reset";
    case Kind::reset_in_window: return "trainer reset inside the next answer window";
    case Kind::control_lost: return "control lost";
    case Kind::control_lost_in_window: return "control lost inside the next answer window";
    case Kind::control_dropped_silently: return "control dropped without a status";
    case Kind::other_app_once: return "another app sets its target";
    case Kind::other_app_repeated: return "another app sets its target repeatedly";
    case Kind::link_drop: return "link dropped";
    case Kind::hang: return "link hangs";
  }
  return "?";
}

FaultInjector::FaultInjector(Random& random, const TrainerModel& trainer, Time start) : trainer_(trainer) {
  static constexpr std::array gaps{20, 60, 180, 600};
  mean_gap_ = std::chrono::seconds(gaps[static_cast<std::size_t>(random.between(0, 3))]);
  quiet_ = random.chance(0.05);
  ack_ms_ = random.between(5, 60);
  answer_ms_ = random.between(5, 300);
  latency_ms_ = random.between(2, 30);
  next_at_ = start + random.millis(1000, static_cast<int>(2 * std::chrono::duration_cast<std::chrono::milliseconds>(mean_gap_).count()));
  if (quiet_) next_at_ = Time::max();
}

std::string FaultInjector::describe() const {
  if (quiet_) return "no faults";
  return "a fault every " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(mean_gap_).count()) +
         " s on average; delays: acknowledgement up to " + std::to_string(ack_ms_) + " ms, processing up to " +
         std::to_string(answer_ms_) + " ms, notifications " + std::to_string(latency_ms_) + " ms";
}

Fault FaultInjector::draw(Random& random, Time now) const {
  Fault fault;
  fault.kind = trainer_.protocol() == trainer::ControlProtocol::Ftms ? pick(random, ftms_faults)
                                                                      : pick(random, wahoo_faults);
  const bool lasting = random.chance(0.3);
  fault.count = lasting ? 0 : random.between(1, 4);
  fault.duration = lasting ? random.seconds(5, 120) : Duration{};
  switch (fault.kind) {
    case Kind::forced_answer: {
      const auto opcodes = trainer_.forcible_opcodes();
      fault.forced.opcode = opcodes[static_cast<std::size_t>(random.between(0, static_cast<int>(opcodes.size()) - 1))];
      const auto results = trainer_.forcible_results(fault.forced.opcode);
      fault.forced.result = results[static_cast<std::size_t>(random.between(0, static_cast<int>(results.size()) - 1))];
      fault.forced.count = fault.count;
      fault.forced.until = now + fault.duration;
      break;
    }
    case Kind::unacknowledged:
      fault.count = random.between(1, 2);
      fault.duration = Duration{};
      fault.taken = random.chance(0.5);
      break;
    case Kind::other_app_repeated:
      fault.count = 0;
      fault.period = random.chance(0.5) ? std::chrono::seconds(1) : random.seconds(2, 10);
      fault.duration = random.seconds(5, 240);
      break;
    case Kind::write_errors:
    case Kind::lost_answers:
    case Kind::slow_answers:
      break;
    default:  // happens once
      fault.count = 0;
      fault.duration = Duration{};
  }
  return fault;
}

Fault FaultInjector::take(Random& random, Time now) {
  auto fault = draw(random, now);
  const auto gap_ms = 2 * std::chrono::duration_cast<std::chrono::milliseconds>(mean_gap_).count();
  next_at_ = now + random.millis(1000, static_cast<int>(gap_ms));
  return fault;
}

void FaultInjector::start(const Fault& fault, Time now) {
  switch (fault.kind) {
    case Kind::write_errors:
      write_errors_ = fault.count;
      write_errors_until_ = now + fault.duration;
      break;
    case Kind::unacknowledged:
      unacknowledged_ = fault.count;
      unacknowledged_taken_ = fault.taken;
      break;
    case Kind::lost_answers:
      lost_answers_ = fault.count;
      lost_answers_until_ = now + fault.duration;
      break;
    case Kind::slow_answers:
      slow_until_ = now + std::max<Duration>(fault.duration, std::chrono::seconds(10));
      break;
    case Kind::hang:
      hung_ = true;
      break;
    default:
      break;
  }
}

WriteFate FaultInjector::on_write(Random& random, Time now) {
  WriteFate fate;
  fate.ack_delay = random.millis(1, ack_ms_);
  fate.processing = random.millis(1, answer_ms_);
  if (hung_) {
    fate.reaches_trainer = false;
    fate.acknowledged = false;
    fate.faulty = true;
    return fate;
  }
  if (write_errors_ > 0 || now < write_errors_until_) {
    if (write_errors_ > 0) --write_errors_;
    fate.reaches_trainer = false;
    fate.failed = true;
    fate.faulty = true;
    return fate;
  }
  if (unacknowledged_ > 0) {
    --unacknowledged_;
    fate.acknowledged = false;
    fate.reaches_trainer = unacknowledged_taken_;
    fate.faulty = true;
  }
  if (lost_answers_ > 0 || now < lost_answers_until_) {
    if (lost_answers_ > 0) --lost_answers_;
    fate.answer_lost = true;
    fate.faulty = true;
  }
  if (now < slow_until_) {
    // Late past the bridge's 3 s answer timeout, though within the 5 s after
    // the acknowledgement in which an answer can still be told from the next
    // write's: FTMS answers carry only the opcode, so nothing later can be.
    fate.processing = random.millis(500, 4900);
    fate.faulty = true;
  }
  return fate;
}

}  // namespace control_sim
