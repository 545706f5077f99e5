#include "runtime/random.hpp"

#include <random>

namespace rt {
namespace {

std::mt19937& generator() {
  thread_local std::mt19937 engine{std::random_device{}()};
  return engine;
}

}  // namespace

float uniform(float low, float high) {
  std::uniform_real_distribution<float> dist(low, high);
  // The standard allows uniform_real_distribution<float> to return `high`
  // through rounding; the ranges here are half-open, so redraw.
  for (;;) {
    const float value = dist(generator());
    if (value < high) return value;
  }
}

std::size_t random_index(std::size_t n) {
  if (n <= 1) return 0;
  std::uniform_int_distribution<std::size_t> dist(0, n - 1);
  return dist(generator());
}

}  // namespace rt
