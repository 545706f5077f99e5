#pragma once
// The tasks waiting for one thing to happen, oldest first: the one place a
// primitive of this runtime keeps its waiters.
//
// A waiter is a WaitEntry pointing at the Waker its task waits on. Entries of
// tasks waiting inside a primitive (receive, lock, send, ...) live on those
// tasks' frames; a task that selects over several sources registers its one
// Waker with each of them, and that registration lives as long as the Waker.
// Either way an entry leaves the list when it is destroyed, so a cancelled or
// finished task leaves no trace, and a list that goes away first lets go of
// its entries.

#include <algorithm>

#include <boost/intrusive/list.hpp>
#include <cassert>

#include "runtime/waker.hpp"

namespace rt {

class WaitList {
 public:
  WaitList() = default;
  WaitList(const WaitList&) = delete;
  WaitList& operator=(const WaitList&) = delete;

  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }

  // Appends an entry; it stays until removed or destroyed.
  void add(WaitEntry& entry) {
    assert(!entry.is_linked());
    entry.list_ = this;
    entries_.push_back(entry);
  }

  // Registers a selecting task's waker, once however often it is called.
  void add(Waker& waker) {
    const auto joined = [this](const WaitEntry& entry) { return entry.is_linked() && entry.list_ == this; };
    auto& first = waker.first_registration_;
    if (first && joined(*first)) return;
    auto& registrations = waker.registrations_;
    if (std::any_of(registrations.begin(), registrations.end(), joined)) return;
    if (!first || !first->is_linked()) {
      add(first.emplace(waker));
      return;
    }
    registrations.remove_if([](const WaitEntry& entry) { return !entry.is_linked(); });
    add(registrations.emplace_back(waker));
  }

  // The oldest entry, which the caller removes with pop_front().
  WaitEntry& front() { return entries_.front(); }
  void pop_front() { entries_.pop_front(); }

  void notify_all() {
    // notify() only fills a slot and posts; no waiter runs in between.
    for (auto& entry : entries_) entry.waker().notify();
  }

  // Waits for the next notify_all(); throws when cancelled.
  Task<void> wait() {
    Waker waker(co_await asio::this_coro::executor);
    WaitEntry entry(waker);
    add(entry);
    co_await waker.wait();
  }

  // As wait(), but gives false once the deadline passes first.
  Task<bool> wait_until(Clock::time_point deadline) {
    Waker waker(co_await asio::this_coro::executor);
    WaitEntry entry(waker);
    add(entry);
    co_return co_await waker.wait_until(deadline);
  }

 private:
  boost::intrusive::list<WaitEntry, boost::intrusive::constant_time_size<false>> entries_;
};

}  // namespace rt
