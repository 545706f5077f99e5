#include "spokewire/protocol/rider_weight.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace spokewire {
namespace {

TEST(RiderWeight, AWeightOutsideTheRangeOrNotFiniteIsRefusedNamingTheOneKept) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  const struct {
    float weight;
    float kept;
    std::optional<std::string> error;
  } cases[] = {
      {72.5f, 85.0f, std::nullopt},
      {20.0f, 85.0f, std::nullopt},
      {300.0f, 85.0f, std::nullopt},
      {0.0f, 85.0f, "rider weight 0.0 kg is outside 20..300 kg: keeping 85.0 kg"},
      {-70.0f, 72.5f, "rider weight -70.0 kg is outside 20..300 kg: keeping 72.5 kg"},
      {19.99f, 68.3f, "rider weight 19.99 kg is outside 20..300 kg: keeping 68.3 kg"},
      {300.01f, 85.0f, "rider weight 300.01 kg is outside 20..300 kg: keeping 85.0 kg"},
      {655.36f, 85.0f, "rider weight 655.36 kg is outside 20..300 kg: keeping 85.0 kg"},
      {inf, 85.0f, "rider weight inf kg is outside 20..300 kg: keeping 85.0 kg"},  // 1e39 read as the nearest float
      {-inf, 85.0f, "rider weight -inf kg is outside 20..300 kg: keeping 85.0 kg"},
      {std::numeric_limits<float>::quiet_NaN(), 85.0f, "rider weight nan kg is outside 20..300 kg: keeping 85.0 kg"},
  };
  for (const auto& c : cases) EXPECT_EQ(rider_weight_error(c.weight, c.kept), c.error) << c.weight;
}

}  // namespace
}  // namespace spokewire
