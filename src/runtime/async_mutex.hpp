#pragma once
// An asynchronous mutex whose waiters are served strictly in arrival order.
// Unlocking hands ownership straight to the oldest waiter, so a newcomer can
// never overtake a task that is already waiting. A waiter that is cancelled
// is passed over from that moment on; one that was handed the lock but is
// gone before taking it passes it on.

#include <utility>

#include "runtime/wait_list.hpp"

namespace rt {

class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* m) : mutex_(m) {}
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        unlock();
        mutex_ = std::exchange(other.mutex_, nullptr);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { unlock(); }

    void unlock() {
      if (auto* m = std::exchange(mutex_, nullptr)) m->release();
    }
    bool owns_lock() const { return mutex_ != nullptr; }

   private:
    AsyncMutex* mutex_ = nullptr;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  Task<Guard> lock();

  bool locked() const { return locked_; }
  std::size_t waiting() const { return waiters_.size(); }

 private:
  struct Waiter : WaitEntry {
    Waiter(AsyncMutex& m, Waker& waker) : WaitEntry(waker), mutex(m) { m.waiters_.add(*this); }
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;
    ~Waiter() {
      if (handed) mutex.release();
    }
    AsyncMutex& mutex;
    bool handed = false;
  };

  void release() {
    auto* next = waiters_.take_first();
    if (!next) {
      locked_ = false;
      return;
    }
    next->handed = true;
    next->target().notify();
  }

  bool locked_ = false;
  WaitList<Waiter> waiters_;
};

// A value that is only reached through its mutex.
template <class T>
class Guarded {
 public:
  class Locked {
   public:
    Locked(AsyncMutex::Guard guard, T* value) : guard_(std::move(guard)), value_(value) {}
    T* operator->() const { return value_; }
    T& operator*() const { return *value_; }
    void unlock() { guard_.unlock(); value_ = nullptr; }

   private:
    AsyncMutex::Guard guard_;
    T* value_;
  };

  template <class... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}

  Task<Locked> lock() {
    auto guard = co_await mutex_.lock();
    co_return Locked(std::move(guard), &value_);
  }

  AsyncMutex& mutex() { return mutex_; }

 private:
  AsyncMutex mutex_;
  T value_;
};

}  // namespace rt
