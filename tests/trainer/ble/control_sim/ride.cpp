#include "ride.hpp"

namespace control_sim {

Ride::Ride(Random& random, Time start) : next_at_(start) { schedule_next(random); }

trainer::Mode Ride::draw_target(Random& random) const {
  if (random.chance(0.55)) {
    // Mostly a workout's range; now and then beyond any trainer's.
    const int watts = random.chance(0.9) ? random.between(60, 450) : random.between(0, 2500);
    return trainer::Erg{static_cast<std::uint16_t>(watts)};
  }
  const int tenths = random.between(-150, 250);
  float grade = static_cast<float>(tenths) / 10.0f;
  if (random.chance(0.2)) grade += static_cast<float>(random.between(1, 9)) / 100.0f;
  return trainer::Sim{grade};
}

void Ride::schedule_next(Random& random) {
  if (burst_ && next_at_ + burst_gap_ < burst_until_) {
    next_at_ += burst_gap_;
    return;
  }
  burst_.reset();
  next_at_ += random.chance(0.5) ? random.millis(1000, 10000) : random.seconds(10, 60);
}

GameCommand Ride::take(Random& random) {
  GameCommand command;
  if (burst_) {
    command.mode = *burst_;
  } else {
    const int pattern = random.between(0, 99);
    if (pattern < 60 || sent_.empty()) {
      command.mode = draw_target(random);
    } else if (pattern < 72) {
      command.mode = sent_.back();  // the same again
    } else if (pattern < 84 && sent_.size() >= 2) {
      command.mode = sent_[sent_.size() - 2];  // back to the one before
    } else if (pattern < 92) {
      burst_ = random.chance(0.5) ? sent_.back() : draw_target(random);
      burst_gap_ = random.millis(200, 1000);
      burst_until_ = next_at_ + random.seconds(10, 90);
      command.mode = *burst_;
    } else {
      command.weight_kg = static_cast<float>(random.between(40, 600)) / 2.0f;  // 20..300 kg
    }
  }
  if (command.mode) {
    sent_.push_back(*command.mode);
    if (sent_.size() > 4) sent_.erase(sent_.begin());
  }
  schedule_next(random);
  return command;
}

}  // namespace control_sim
