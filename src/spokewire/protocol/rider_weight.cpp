#include "spokewire/protocol/rider_weight.hpp"

#include <cmath>

#include "trainer/model/debug_text.hpp"

namespace spokewire {

std::optional<std::string> rider_weight_error(float weight_kg, float kept_kg) {
  if (std::isfinite(weight_kg) && weight_kg >= lightest_rider_kg && weight_kg <= heaviest_rider_kg) return std::nullopt;
  // The shortest digits that read back as the same float: what the game sent, as the bridge read it.
  return "rider weight " + trainer::float_text(weight_kg) + " kg is outside 20..300 kg: keeping " +
         trainer::float_text(kept_kg) + " kg";
}

}  // namespace spokewire
