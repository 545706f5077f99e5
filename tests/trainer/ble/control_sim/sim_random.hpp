#pragma once
// The one source of chance in a run: everything is drawn from the seed.

#include <cstdint>
#include <random>

#include "sim_clock.hpp"

namespace control_sim {

class Random {
 public:
  explicit Random(std::uint64_t seed) : engine_(seed) {}

  // lo..hi, both included.
  int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(engine_); }
  float between(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(engine_); }
  bool chance(double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(engine_) < p; }
  Duration millis(int lo, int hi) { return std::chrono::milliseconds(between(lo, hi)); }
  Duration seconds(int lo, int hi) { return millis(lo * 1000, hi * 1000); }
  std::uint64_t next() { return engine_(); }

 private:
  std::mt19937_64 engine_;
};

}  // namespace control_sim
