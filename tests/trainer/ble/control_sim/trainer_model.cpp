#include "trainer_model.hpp"

namespace control_sim {

std::string target_text(const std::optional<Target>& target) {
  if (!target) return "nothing";
  if (target->kind == Target::Kind::erg) return "erg " + std::to_string(target->value) + " W";
  const int v = target->value;
  const int whole = (v < 0 ? -v : v) / 100;
  const int hundredths = (v < 0 ? -v : v) % 100;
  return std::string("grade ") + (v < 0 ? "-" : "") + std::to_string(whole) + "." + (hundredths < 10 ? "0" : "") +
         std::to_string(hundredths) + " %";
}

}  // namespace control_sim
