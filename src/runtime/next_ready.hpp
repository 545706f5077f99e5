#pragma once
// Waiting for the first ready of several sources. On each wait the sources are
// tried in a rotation that starts at a random one, so none starves the others.
// Readiness is checked without consuming anything, so no value is ever lost:
// the caller takes the event from the source whose index comes back.

#include <array>
#include <cstddef>
#include <functional>

#include "runtime/random.hpp"
#include "runtime/waker.hpp"

namespace rt {

template <std::size_t N>
Task<std::size_t> next_ready(Waker& waker, const std::array<std::function<bool()>, N>& ready,
                             const std::function<void()>& arm_timers = {}) {
  for (;;) {
    const std::size_t start = random_index(N);
    for (std::size_t i = 0; i < N; ++i) {
      const std::size_t candidate = (start + i) % N;
      if (ready[candidate]()) co_return candidate;
    }
    if (arm_timers) arm_timers();
    co_await waker.wait();
  }
}

}  // namespace rt
