#include "trace_playback.hpp"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

#include "event_log.hpp"
#include "invariants.hpp"
#include "ride_loop.hpp"
#include "session_adapter.hpp"
#include "trace_trainer.hpp"

namespace control_sim {
namespace {

// The bridge's start-up mode and weight, before the game says anything.
const trainer::Mode start_mode = trainer::Sim{0.0f};
constexpr float start_weight_kg = 85.0f;
// A link the session gave up on comes back this long after, unless the
// trace brings it back first.
constexpr Duration reconnect_after_stuck = std::chrono::seconds(2);
// An answer this late is a fault of the trainer, as in the seeded rides.
constexpr Duration slow_answer = std::chrono::seconds(1);

struct Event {
  enum class Kind : std::uint8_t { traced, acknowledged, write_failed, taken, answer, echo, reconnect };
  Kind kind = Kind::traced;
  std::size_t traced = 0;    // the schedule's event
  std::uint64_t link = 0;    // the link a delivery belongs to
  std::uint64_t write_id = 0;
  Bytes bytes;               // the session's write; the answer or echo delivered
  const TracedWrite* played = nullptr;
};

class Playback {
 public:
  Playback(const TraceSchedule& schedule, const TraceRunSettings& settings)
      : schedule_(schedule),
        settings_(settings),
        start_(Time{} + std::chrono::hours(1)),
        now_(start_),
        end_(at(schedule.end_ms) + trace_tail),
        trainer_(schedule),
        checker_(trainer_, start_mode, start_),
        log_(start_) {
    checker_.link(false, start_);
  }

  RunResult run();

 private:
  template <typename Ride, typename Trainer>
  friend void control_sim::open_session(Ride& ride, const Trainer& trainer);
  template <typename Ride>
  friend std::optional<Time> control_sim::next_time(const Ride& ride);
  template <typename Ride>
  friend void control_sim::drive(Ride& ride, Time end, bool run_through);
  template <typename Ride>
  friend bool control_sim::start_writes(Ride& ride);
  template <typename Ride, typename E>
  friend void control_sim::deliver_on_link(Ride& ride, Duration after, E event);
  Time at(std::int64_t ms) const { return start_ + std::chrono::milliseconds(ms); }
  std::int64_t trace_ms() const { return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - start_).count(); }
  void connect();
  void drop_link();
  void pump();
  void write(SessionWrite write);
  void react(const Bytes& write, const TracedWrite& played, bool without_control);
  void deliver(Duration after, Event event);
  void handle(Event event);
  void traced(const TracedEvent& event);
  void check() { checker_.check(now_, session_ ? session_->confirmed() : std::nullopt, in_flight_ == 0, false); }
  const char* name(std::string text) { return names_.emplace_back(std::move(text)).c_str(); }
  std::string report() const;

  const TraceSchedule& schedule_;
  TraceRunSettings settings_;
  Time start_;  // the trace's offset 0
  Time now_;
  Time end_;
  TraceTrainer trainer_;
  InvariantChecker checker_;
  EventLog log_;
  std::deque<std::string> names_;  // texts the event log points to

  EventQueue<Event> queue_;
  std::unique_ptr<SessionUnderTest> session_;
  HistorySlot history_ = std::make_shared<trainer::ble::ControlHistory>();
  std::uint64_t link_ = 0;
  int in_flight_ = 0;
  trainer::Mode wanted_ = start_mode;
  bool mode_asked_ = false;
  float weight_kg_ = start_weight_kg;
  std::uint64_t events_ = 0;
};

void Playback::connect() { open_session(*this, trainer_); }

void Playback::drop_link() {
  log_.add(now_, EventLog::Kind::link_down);
  checker_.fault(now_);
  session_.reset();
  trainer_.link_dropped();
  ++link_;
  in_flight_ = 0;
  checker_.link(false, now_);
}

void Playback::deliver(Duration after, Event event) { deliver_on_link(*this, after, std::move(event)); }

void Playback::pump() {
  if (start_writes(*this)) {
    drop_link();
    Event reconnect;
    reconnect.kind = Event::Kind::reconnect;
    queue_.schedule(now_ + reconnect_after_stuck, std::move(reconnect));
  }
}

Duration after(std::int64_t ms) { return std::chrono::milliseconds(std::max<std::int64_t>(0, ms)); }

// The session's write is answered as the trace's trainer answered its own
// write of that opcode at this point of the ride.
void Playback::write(SessionWrite w) {
  log_.add(now_, EventLog::Kind::write, w.bytes, w.id);
  checker_.control_write(w.bytes, now_);
  const auto [played, without_control] = trainer_.play(w.bytes, trace_ms());
  Event outcome;
  outcome.write_id = w.id;
  outcome.played = played;
  if (!played) {
    checker_.fault(now_);
    log_.add_fault(now_, "the trace never wrote this opcode: acknowledged, never answered");
    outcome.kind = Event::Kind::acknowledged;
    deliver(Duration{}, std::move(outcome));
    return;
  }
  if (without_control) log_.add_fault(now_, "the trainer has not granted control: it does not take this write");
  if (played->error) {
    checker_.fault(now_);
    log_.add_fault(now_, name("the write fails as at " + std::to_string(played->at_ms) + " ms: " + *played->error));
    outcome.kind = Event::Kind::write_failed;
    deliver(after(played->ack_ms), std::move(outcome));
    return;
  }
  outcome.kind = Event::Kind::acknowledged;
  deliver(after(played->ack_ms), std::move(outcome));
  react(w.bytes, *played, without_control);
}

// The trainer takes the write (or not) when its answer or its echo leaves,
// whichever comes first, and sends them at their recorded delays.
void Playback::react(const Bytes& write, const TracedWrite& played, bool without_control) {
  const bool echoed = played.echo_ms && trainer_.has_status();
  if (!played.answer && !echoed) {
    checker_.fault(now_);
    if (!without_control) log_.add_fault(now_, name("never answered, as the write at " + std::to_string(played.at_ms) + " ms"));
    return;
  }
  if (!trainer_.taken(played)) checker_.fault(now_);
  std::int64_t taken_ms = played.answer ? played.answer_ms : *played.echo_ms;
  if (echoed) taken_ms = std::min(taken_ms, *played.echo_ms);
  if (after(taken_ms) > slow_answer) checker_.fault(now_ + after(taken_ms));
  Event taken;
  taken.kind = Event::Kind::taken;
  taken.bytes = write;
  taken.played = &played;
  deliver(after(taken_ms), std::move(taken));
  if (played.answer) {
    Event answer;
    answer.kind = Event::Kind::answer;
    answer.bytes = *played.answer;
    deliver(after(played.answer_ms), std::move(answer));
  }
  if (echoed) {
    Event echo;
    echo.kind = Event::Kind::echo;
    echo.bytes = trainer_.echo(write);
    deliver(after(*played.echo_ms), std::move(echo));
  }
}

void Playback::traced(const TracedEvent& event) {
  switch (event.kind) {
    case TracedEvent::Kind::game_mode:
      log_.add_mode(now_, event.mode);
      wanted_ = event.mode;
      mode_asked_ = true;
      history_->game_asked(event.mode);  // as the bridge notes every ask
      checker_.game_mode(event.mode, now_);
      if (session_) session_->set_mode(event.mode, now_);
      return;
    case TracedEvent::Kind::game_weight:
      log_.add_weight(now_, event.weight_kg);
      checker_.game_weight(event.weight_kg != weight_kg_, now_);
      weight_kg_ = event.weight_kg;
      if (session_) session_->set_weight(event.weight_kg, now_);
      return;
    case TracedEvent::Kind::status:
      if (!session_) return;  // nothing reaches a bridge without a link
      checker_.fault(now_);
      log_.add(now_, EventLog::Kind::status, event.status);
      if (trainer_.status(event.status, now_)) checker_.take_over_heard(event.status, now_);
      if (event.status == Bytes{0x01}) checker_.reset_heard(now_);
      session_->on_status(event.status, now_);
      return;
    case TracedEvent::Kind::link_lost:
      if (session_) drop_link();
      return;
    case TracedEvent::Kind::link_back:
      if (!session_) connect();
      return;
  }
}

void Playback::handle(Event event) {
  ++events_;
  if (event.kind != Event::Kind::traced && event.kind != Event::Kind::reconnect) {
    if (event.link != link_ || !session_) return;  // gone with its link
    --in_flight_;
  }
  switch (event.kind) {
    case Event::Kind::traced:
      traced(schedule_.events[event.traced]);
      return;
    case Event::Kind::acknowledged:
      log_.add(now_, EventLog::Kind::acknowledged, {}, event.write_id);
      session_->on_written(event.write_id, std::nullopt, now_);
      return;
    case Event::Kind::write_failed:
      session_->on_written(event.write_id, *event.played->error, now_);
      return;
    case Event::Kind::taken:
      trainer_.took(event.bytes, *event.played, now_);
      return;
    case Event::Kind::answer:
      log_.add(now_, EventLog::Kind::answer, event.bytes);
      session_->on_answer(event.bytes, now_);
      return;
    case Event::Kind::echo:
      log_.add(now_, EventLog::Kind::status, event.bytes);
      session_->on_status(event.bytes, now_);
      return;
    case Event::Kind::reconnect:
      if (!session_) connect();
      return;
  }
}

RunResult Playback::run() {
  for (std::size_t i = 0; i < schedule_.events.size(); ++i) {
    Event event;
    event.traced = i;
    queue_.schedule(at(schedule_.events[i].at_ms), std::move(event));
  }
  drive(*this, end_, false);
  if (!checker_.violation()) return RunResult{true, settings_.show ? report() : "", events_};
  return RunResult{false, report(), events_};
}

std::string Playback::report() const {
  std::string text = "trace " + settings_.source + ": ";
  if (const auto& violation = checker_.violation()) {
    text += "VIOLATED: " + violation->invariant + "\n  " + violation->detail + "\n";
  } else {
    text += "every invariant held\n";
  }
  text += "  trainer: " + trainer_.describe() + "\n";
  text += "  last events (time since the trace began):\n" + log_.text(settings_.events_shown);
  text += "  replay: control_sim --trace " + settings_.source + "\n";
  return text;
}

}  // namespace

RunResult run_trace(const TraceSchedule& schedule, const TraceRunSettings& settings) {
  return Playback(schedule, settings).run();
}

int play_trace_file(const TraceRunSettings& settings) {
  const auto schedule = load_trace_schedule(settings.source);
  if (!schedule) {
    std::fprintf(stderr, "control_sim: %s\n", schedule.error().message().c_str());
    return 2;
  }
  const auto result = run_trace(*schedule, settings);
  if (!result.report.empty()) std::printf("%s\n", result.report.c_str());
  std::printf("control_sim: trace %s, %zu game messages and trainer events, %llu events played: %s\n",
              settings.source.c_str(), schedule->events.size(), static_cast<unsigned long long>(result.events),
              result.ok ? "every invariant held" : "an invariant broke");
  return result.ok ? 0 : 1;
}

}  // namespace control_sim
