#pragma once
// Waiting for the first ready of several sources. On each wait the sources are
// tried in a rotation that starts at a random one, so none starves the others.
// Readiness is checked without consuming anything, so no value is ever lost:
// the caller takes the event from the source whose index comes back.
//
// A source is anything with ready() and set_waker(Waker&); the waker is
// registered with each source before the task sleeps, once for its lifetime.

#include <array>
#include <concepts>
#include <cstddef>

#include "runtime/random.hpp"
#include "runtime/waker.hpp"

namespace rt {

template <class Source>
concept Selectable = requires(Source& source, Waker& waker) {
  { source.ready() } -> std::convertible_to<bool>;
  source.set_waker(waker);
};

template <Selectable... Sources>
Task<std::size_t> next_ready(Waker& waker, Sources&... sources) {
  constexpr std::size_t count = sizeof...(Sources);
  static_assert(count > 0);
  for (;;) {
    const std::array<bool, count> ready{static_cast<bool>(sources.ready())...};
    const std::size_t start = random_index(count);
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t candidate = (start + i) % count;
      if (ready[candidate]) co_return candidate;
    }
    (sources.set_waker(waker), ...);
    co_await waker.wait();
  }
}

}  // namespace rt
