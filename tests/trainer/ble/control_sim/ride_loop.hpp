#pragma once
// What a seeded ride and a trace's playback do alike on the simulated clock:
// open a session as the driver does, and run the loop that pumps the
// session's writes, checks the invariants after every event and jumps to
// what comes next (a due session deadline first, then the ride's own event).
//
// `Ride` is a class that befriends these functions and has the members they
// use: now_, checker_, log_, queue_, session_, history_, events_, wanted_,
// weight_kg_, mode_asked_, link_, in_flight_, and pump(), check(),
// handle(Event), write(SessionWrite).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "event_log.hpp"
#include "invariants.hpp"
#include "session_adapter.hpp"
#include "sim_clock.hpp"

namespace control_sim {

// The same instant this often in a row: the session keeps asking for its
// deadline in the past, which would spin the driver.
constexpr int spin_limit = 100000;

// As the driver does on a new link: a new session with what the game wants
// by then, told the mode when the game asked one, taking up the last link's
// history.
template <typename Ride, typename Trainer>
void open_session(Ride& ride, const Trainer& trainer) {
  ride.log_.add(ride.now_, EventLog::Kind::link_up);
  ride.checker_.link(true, ride.now_);
  ride.session_ = std::make_unique<SessionUnderTest>(trainer.protocol(), ride.wanted_, ride.weight_kg_,
                                                     trainer.capabilities(), [&ride](const Notice& notice) {
                                                       ride.log_.add_notice(ride.now_, notice);
                                                       ride.checker_.notice(notice, ride.now_);
                                                     },
                                                     ride.history_);
  ride.session_->resume(ride.now_);
  if (ride.mode_asked_) ride.session_->set_mode(ride.wanted_, ride.now_);
}

// Starts every write the session has now; true when the link is stuck and
// the driver would drop it.
template <typename Ride>
bool start_writes(Ride& ride) {
  while (ride.session_) {
    auto next = ride.session_->next(ride.now_);
    if (!next) break;
    ride.write(std::move(*next));
  }
  if (!ride.session_ || !ride.session_->link_stuck()) return false;
  ride.log_.add_fault(ride.now_, "link stuck: the driver drops it");
  return true;
}

// What the trainer sends reaches the bridge only over the link it was sent on.
template <typename Ride, typename Event>
void deliver_on_link(Ride& ride, Duration after, Event event) {
  if (!ride.session_) return;
  event.link = ride.link_;
  ++ride.in_flight_;
  ride.queue_.schedule(ride.now_ + after, std::move(event));
}

template <typename Ride>
std::optional<Time> next_time(const Ride& ride) {
  std::optional<Time> next = ride.queue_.next_time();
  const auto consider = [&](std::optional<Time> at) {
    if (at && (!next || *at < *next)) next = at;
  };
  if (ride.session_) consider(ride.session_->deadline());
  consider(ride.checker_.next_check(ride.now_));
  return next;
}

// Runs until `end`, or until an invariant broke unless `run_through`.
template <typename Ride>
void drive(Ride& ride, Time end, bool run_through) {
  int same_instant = 0;
  const auto stop = [&] { return ride.checker_.violation() && !run_through; };
  while (!stop()) {
    ride.pump();
    ride.check();
    if (stop()) break;
    auto next = next_time(ride);
    if (!next || *next >= end) break;
    if (*next <= ride.now_) {
      next = ride.now_;
      if (++same_instant > spin_limit) {
        ride.checker_.fail("the session's deadline moves past the time on_time was given (else the driver spins)",
                           std::to_string(spin_limit) + " steps at one instant");
        break;
      }
    } else {
      same_instant = 0;
    }
    ride.now_ = *next;
    if (ride.session_) {
      if (const auto deadline = ride.session_->deadline(); deadline && *deadline <= ride.now_) {
        if (same_instant < 3) ride.log_.add(ride.now_, EventLog::Kind::on_time);
        ride.session_->on_time(ride.now_);
        ++ride.events_;
        continue;
      }
    }
    if (const auto at = ride.queue_.next_time(); at && *at <= ride.now_) ride.handle(ride.queue_.pop());
  }
}

}  // namespace control_sim
