#pragma once
// Waiting for the first ready of several sources. On each wait the sources are
// tried in a rotation that starts at a random one, so none starves the others.
// Readiness is checked without consuming anything, so no value is ever lost:
// the caller takes the event from the source whose index comes back.
//
// A source is anything with ready() and set_waker(Waker&); the waker is
// registered with each source before the task first sleeps here, and the
// registration lasts as long as the waker.

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <optional>

#include "runtime/random.hpp"
#include "runtime/waker.hpp"

namespace rt {

template <class Source>
concept Selectable = requires(Source& source, Waker& waker) {
  { source.ready() } -> std::convertible_to<bool>;
  source.set_waker(waker);
};

// The first ready source, trying them in a rotation from a random start;
// nothing when none is ready. A draw only when there is a choice: the usual
// wake-up finds one source ready.
template <Selectable... Sources>
std::optional<std::size_t> first_ready(Sources&... sources) {
  constexpr std::size_t count = sizeof...(Sources);
  static_assert(count > 0);
  const std::array<bool, count> ready{static_cast<bool>(sources.ready())...};
  const auto ready_count = std::count(ready.begin(), ready.end(), true);
  if (ready_count == 0) return std::nullopt;
  const std::size_t start = ready_count > 1 ? random_index(count) : 0;
  for (std::size_t i = 0;; ++i) {
    const std::size_t candidate = (start + i) % count;
    if (ready[candidate]) return candidate;
  }
}

template <Selectable... Sources>
Task<std::size_t> next_ready(Waker& waker, Sources&... sources) {
  if (const auto ready = first_ready(sources...)) co_return *ready;
  (sources.set_waker(waker), ...);
  for (;;) {
    co_await waker.wait();
    if (const auto ready = first_ready(sources...)) co_return *ready;
  }
}

}  // namespace rt
