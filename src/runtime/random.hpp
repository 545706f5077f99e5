#pragma once
// Per-thread random numbers, seeded from the system's entropy source.

#include <cstddef>

namespace rt {

// Uniform in [low, high).
float uniform(float low, float high);

// Uniform in [0, n).
std::size_t random_index(std::size_t n);

}  // namespace rt
