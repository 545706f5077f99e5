#pragma once
// A trainer with a Fitness Machine control point: it grants control to one
// client (Request Control), is started (Start or Resume), takes a target
// power or a road grade, answers `80 opcode result`, and, when it has a
// Fitness Machine Status characteristic, echoes each target it takes
// (rounded to its own step, the grade clamped to its range), announces a
// reset and a loss of control.

#include <optional>
#include <string>
#include <vector>

#include "trainer_model.hpp"

namespace control_sim {

struct FtmsProfile {
  bool status = true;
  bool offers_erg = true;
  bool offers_grade = true;
  bool refuses_grade = false;        // answers a grade 0x02 although it says it offers grades
  std::uint8_t start_result = 0x01;  // 0x02: does not implement Start or Resume
  int min_w = 0;
  int max_w = 2000;
  int step_w = 1;            // the step it announces
  int internal_step_w = 1;   // the step it holds, a multiple of the announced one
  bool announces_range = true;
  bool refuses_out_of_range = false;  // unannounced range: refuses with 0x03 instead of clamping
  std::optional<int> min_grade;       // in 0.01 %: grades are clamped to this range
  std::optional<int> max_grade;
  bool echo_first = false;
};

FtmsProfile draw_ftms_profile(Random& random);

class FtmsTrainer final : public TrainerModel {
 public:
  explicit FtmsTrainer(FtmsProfile profile) : profile_(profile) {}

  trainer::ControlProtocol protocol() const override { return trainer::ControlProtocol::Ftms; }
  SessionCapabilities capabilities() const override;
  bool has_status() const override { return profile_.status; }
  std::string describe() const override;

  Reaction take(const Bytes& write, Time now) override;
  std::optional<Target> written_target(const Bytes& write) const override;
  std::optional<Target> would_hold(const trainer::Mode& mode) const override;
  Target fitted(const trainer::Mode& mode) const override;

  std::vector<Bytes> reset(Time now) override;
  std::vector<Bytes> lose_control(Time now) override;
  std::vector<Bytes> other_app_target(Random& random, Time now) override;
  void link_dropped() override;
  // Control lost without a word, as after a loss its status never told.
  void drop_control_silently() { controller_ = false; }
  std::vector<std::uint8_t> forcible_opcodes() const override;
  std::vector<std::uint8_t> forcible_results(std::uint8_t opcode) const override;

 private:
  Reaction answer(std::uint8_t opcode, std::uint8_t result) const;
  Reaction refuse(std::uint8_t opcode, std::uint8_t result, std::optional<Target> asked, bool injected, Time now);
  Reaction take_power(const Bytes& write, Time now);
  Reaction take_grade(const Bytes& write, Time now);
  int held_watts(int watts) const;
  int held_grade(int hundredths) const;

  FtmsProfile profile_;
  bool controller_ = false;
  bool started_ = false;
};

}  // namespace control_sim
