#pragma once
// The waiters for one thing to happen, oldest first: the one place a
// primitive of this runtime keeps them.
//
// A waiter is a WaitEntry pointing at what it wakes (a task's Waker or a
// Callback). Entries of tasks waiting inside a primitive (receive, lock,
// send, ...) live on those tasks' frames; a task that selects over several
// sources, and a callback, register themselves with each of them once, and
// that registration lives as long as they do. Either way an entry leaves the
// list when it is destroyed, so a cancelled or finished task leaves no trace,
// and a list that goes away first lets go of its entries. A list holds one
// type of entry, named in its type: a queue's list of waiting senders hands
// back waiting senders.

#include <algorithm>
#include <concepts>
#include <type_traits>
#include <utility>

#include <boost/intrusive/list.hpp>
#include <cassert>

#include "runtime/waker.hpp"

namespace rt {

// A list holds entries of one type, so what take_first() hands back is what
// was added; the plain list holds the wakers and callbacks of WaitEntry.
template <class Entry = WaitEntry>
class WaitList {
  static_assert(std::is_base_of_v<WaitEntry, Entry>);

 public:
  WaitList() = default;
  WaitList(const WaitList&) = delete;
  WaitList& operator=(const WaitList&) = delete;
  // A notified callback may destroy the source that notifies it, and so this
  // list: the notify_all() under way is told and goes no further.
  ~WaitList() {
    if (notifying_) *notifying_ = true;
  }

  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }

  // Appends an entry; it stays until taken, removed or destroyed.
  void add(Entry& entry) {
    assert(!entry.is_linked());
    entry.list_ = this;
    entries_.push_back(entry);
  }

  // Registers a selecting task's waker or a callback, once however often it is called.
  void add(Wakeable& target)
    requires std::same_as<Entry, WaitEntry>
  {
    const auto joined = [this](const WaitEntry& entry) { return entry.is_linked() && entry.list_ == this; };
    auto& first = target.first_registration_;
    if (first && joined(*first)) return;
    auto& registrations = target.registrations_;
    if (std::any_of(registrations.begin(), registrations.end(), joined)) return;
    if (!first || !first->is_linked()) {
      add(first.emplace(target));
      return;
    }
    registrations.remove_if([](const WaitEntry& entry) { return !entry.is_linked(); });
    add(registrations.emplace_back(target));
  }

  // Takes the oldest entry whose waiter will take what it is handed (a value,
  // the lock); cancelled ones passed over leave the list too. Null when none is left.
  Entry* take_first() {
    while (!entries_.empty()) {
      auto& entry = entries_.front();
      entries_.pop_front();
      // Only an Entry is ever added.
      if (!entry.target().cancelled()) return static_cast<Entry*>(&entry);
    }
    return nullptr;
  }

  // Notifies every entry, in order. A notified callback may end other
  // waiters meanwhile (a game that leaves): each entry is moved back into
  // the list just before its notify, and one that leaves before its turn
  // simply leaves the pending ones. Entries added meanwhile are not notified: they
  // came after the change. A notify never throws (Wakeable::notify).
  void notify_all() {
    if (entries_.empty()) return;
    bool gone = false;
    bool* const outer = std::exchange(notifying_, &gone);
    Entries pending;
    pending.splice(pending.end(), entries_);
    while (!pending.empty()) {
      auto& entry = pending.front();
      pending.pop_front();
      entries_.push_back(entry);
      entry.target().notify();
      if (gone) {
        // The entries not reached leave with `pending`; nothing of the list is touched.
        if (outer) *outer = true;
        return;
      }
    }
    notifying_ = outer;
  }

  // Waits for the next notify_all(); throws when cancelled.
  Task<void> wait();

  // As wait(), but gives false once the deadline passes first.
  Task<bool> wait_until(Clock::time_point deadline);

 private:
  using Entries = boost::intrusive::list<WaitEntry, boost::intrusive::constant_time_size<false>>;

  Entries entries_;
  bool* notifying_ = nullptr;  // set while notify_all() runs: told when the list goes
};

// Its waits are compiled once, in wait_list.cpp.
extern template class WaitList<WaitEntry>;

}  // namespace rt
