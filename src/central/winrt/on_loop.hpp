#pragma once
// Windows calls back on threads of its own; the bridge's state lives on its
// one event-loop thread. These are the only ways a Windows callback reaches
// the backend: its arguments are posted to the loop, and there they go to an
// owner that still lives (an event) or a task still waiting (a reply).
// Windows may call back after the loop is gone (a completion or an event in
// flight while the bridge exits): such a callback is dropped, never posted.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "central/winrt/windows_bluetooth.hpp"
#include "runtime/asio.hpp"
#include "runtime/event.hpp"

namespace central::winrt {

// The way into one loop from Windows' threads, open until the loop shuts
// down. A post holds the gate, so the loop's shutdown waits for a post under
// way and every later one is dropped.
class LoopGate {
 public:
  explicit LoopGate(rt::Executor ex) : executor_(std::move(ex)) {}

  template <class Handler>
  void post(Handler&& handler) {
    std::lock_guard lock(mutex_);
    if (open_) rt::asio::post(executor_, std::forward<Handler>(handler));
  }
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }

 private:
  std::mutex mutex_;
  bool open_ = true;
  rt::Executor executor_;
};

// The gate of the loop `ex` runs on: one per loop, closed when the loop shuts down.
std::shared_ptr<LoopGate> loop_gate(const rt::Executor& ex);

// A callback that runs `handle(owner, args...)` on the loop while `owner` lives.
template <class Owner, class Handle>
auto on_loop(const rt::Executor& ex, std::weak_ptr<Owner> owner, Handle handle) {
  return [gate = loop_gate(ex), owner = std::move(owner), handle = std::move(handle)](auto... args) {
    gate->post([owner, handle, ... args = std::move(args)]() mutable {
      if (auto alive = owner.lock()) handle(*alive, std::move(args)...);
    });
  };
}

// The one reply of a Windows call: hand callback() to the call, then wait()
// on the loop. A reply that comes after the wait gave up, or after this is
// gone, is handed to `late` on the loop, which closes what it holds, since
// Windows keeps a link up while its objects live.
//
// The call is started by the caller, not inside a coroutine taking it as an
// argument: g++ 12 destroys a closure passed by value to a coroutine twice.
template <class T>
class PendingReply {
 public:
  using Late = std::function<void(T&)>;

  explicit PendingReply(const rt::Executor& ex, Late late = {}) : gate_(loop_gate(ex)), late_(std::move(late)) {}
  ~PendingReply() { slot_->abandoned = true; }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  Callback<T> callback() {
    return [gate = gate_, slot = slot_, late = late_](T value) {
      gate->post([slot, late, value = std::move(value)]() mutable {
        if (slot->abandoned || slot->arrived.is_set()) {
          if (late) late(value);
          return;
        }
        slot->value.emplace(std::move(value));
        slot->arrived.set();
      });
    };
  }

  // Nothing when `deadline` passes first.
  rt::Task<std::optional<T>> wait(rt::Clock::time_point deadline) {
    auto slot = slot_;
    const bool arrived = co_await slot->arrived.wait_until(deadline);
    if (!arrived) {
      slot->abandoned = true;
      co_return std::nullopt;
    }
    co_return std::move(slot->value);
  }

 private:
  struct Slot {
    std::optional<T> value;
    rt::Event arrived;
    bool abandoned = false;
  };

  std::shared_ptr<LoopGate> gate_;
  Late late_;
  std::shared_ptr<Slot> slot_ = std::make_shared<Slot>();
};

}  // namespace central::winrt
