#pragma once
// A trainer with the Wahoo control characteristic: it ignores every request
// until it is unlocked, takes ERG power, is armed for simulation with the
// rider's weight before it takes a grade, and answers `[1, opcode]` on
// success and `[0, opcode]` on failure. It has no status: a reset, a lost
// lock or another app's target go unannounced.

#include <optional>
#include <string>
#include <vector>

#include "trainer_model.hpp"

namespace control_sim {

struct WahooProfile {
  int max_w = 2000;
  bool refuses_erg = false;  // answers every ERG request `[0, 0x42]`
};

WahooProfile draw_wahoo_profile(Random& random);

class WahooTrainer final : public TrainerModel {
 public:
  explicit WahooTrainer(WahooProfile profile) : profile_(profile) {}

  trainer::ControlProtocol protocol() const override { return trainer::ControlProtocol::Wahoo; }
  SessionCapabilities capabilities() const override;
  bool has_status() const override { return false; }
  std::string describe() const override;

  Reaction take(const Bytes& write, Time now) override;
  std::optional<Target> written_target(const Bytes& write) const override;
  std::optional<Target> would_hold(const trainer::Mode& mode) const override;
  Target fitted(const trainer::Mode& mode) const override;

  std::vector<Bytes> reset(Time now) override;
  std::vector<Bytes> lose_control(Time now) override;
  std::vector<Bytes> other_app_target(Random& random, Time now) override;
  void link_dropped() override;
  std::vector<std::uint8_t> forcible_opcodes() const override;
  std::vector<std::uint8_t> forcible_results(std::uint8_t opcode) const override;

  // The weight it was armed with, in 0.01 kg.
  std::optional<int> armed_weight() const { return armed_weight_; }

 private:
  Reaction answer(std::uint8_t opcode, bool success) const;
  Reaction refuse(std::uint8_t opcode, std::optional<Target> asked, bool injected, Time now);

  WahooProfile profile_;
  bool unlocked_ = false;
  std::optional<int> armed_weight_;
};

}  // namespace control_sim
