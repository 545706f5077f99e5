#pragma once
// What a source wakes when it may have become ready: a task's Waker, or a
// Callback that carries the work on from the source itself. Sources see only
// this interface, so every wake-up goes through the same WaitList.

#include <boost/intrusive/list.hpp>
#include <list>
#include <optional>

#include "runtime/asio.hpp"

namespace rt {

class Wakeable;
template <class Entry>
class WaitList;

// A waiter's place in one WaitList. It leaves the list when destroyed, so a
// task that is gone, however it ended, leaves nothing behind.
class WaitEntry : public boost::intrusive::list_base_hook<boost::intrusive::link_mode<boost::intrusive::auto_unlink>> {
 public:
  explicit WaitEntry(Wakeable& target) : target_(&target) {}
  WaitEntry(const WaitEntry&) = delete;
  WaitEntry& operator=(const WaitEntry&) = delete;

  Wakeable& target() const { return *target_; }

 private:
  template <class Entry>
  friend class WaitList;
  Wakeable* target_;
  const void* list_ = nullptr;  // the list it joined; it is still there only while linked
};

class Wakeable {
 public:
  Wakeable(const Wakeable&) = delete;
  Wakeable& operator=(const Wakeable&) = delete;

  // The source may have become ready. Never throws: a source notifies its
  // waiters in a row, and every one of them gets its turn.
  virtual void notify() noexcept = 0;

  // The waiting task is unwinding and will take nothing it is handed: a
  // value or a lock given to it now would be lost.
  virtual bool cancelled() const { return false; }

  virtual const Executor& executor() const = 0;

 protected:
  Wakeable() = default;
  ~Wakeable() = default;

 private:
  template <class Entry>
  friend class WaitList;
  // The lists a selecting task or a callback joined for good (see
  // WaitList::add(Wakeable&)). First, beside the object's vtable pointer:
  // a source that notifies many of them in a row (the telemetry to every
  // game) finds each one's entry and call in the same few bytes.
  std::optional<WaitEntry> first_registration_;
  std::list<WaitEntry> registrations_;
};

}  // namespace rt
