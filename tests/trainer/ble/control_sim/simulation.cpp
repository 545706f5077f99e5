#include "simulation.hpp"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "event_log.hpp"
#include "faults.hpp"
#include "ftms_trainer.hpp"
#include "invariants.hpp"
#include "ride.hpp"
#include "ride_loop.hpp"
#include "session_adapter.hpp"
#include "wahoo_trainer.hpp"

namespace control_sim {
namespace {

// The bridge's start-up mode and weight, before the game says anything.
const trainer::Mode start_mode = trainer::Sim{0.0f};
constexpr float start_weight_kg = 85.0f;

struct Event {
  enum class Kind : std::uint8_t {
    game, fault, acknowledged, write_failed, processed, answer, status, trainer_fault, other_app, reconnect
  };
  Kind kind = Kind::game;
  std::uint64_t link = 0;    // the link the event belongs to
  std::uint64_t answers = 0; // answers of an earlier trainer life may be lost
  std::uint64_t life = 0;    // status notifications of an earlier trainer life are
  std::uint64_t write_id = 0;
  Bytes bytes;
  Fault fault;
  Time until{};
  bool answer_lost = false;
  bool take_over = false;  // a status of another app's target
};

std::unique_ptr<TrainerModel> draw_trainer(Random& random) {
  if (random.chance(0.75)) return std::make_unique<FtmsTrainer>(draw_ftms_profile(random));
  return std::make_unique<WahooTrainer>(draw_wahoo_profile(random));
}

class World {
 public:
  explicit World(const RunSettings& settings)
      : settings_(settings),
        random_(settings.seed),
        now_(Time{} + std::chrono::hours(1)),
        end_(now_ + settings.length),
        trainer_(draw_trainer(random_)),
        ride_(random_, now_),
        faults_(random_, *trainer_, now_),
        checker_(*trainer_, start_mode, now_),
        log_(now_) {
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
  void connect();
  void drop_link();
  void pump();
  void write(SessionWrite write);
  void process(const Event& write);
  void deliver(Duration after, Event event);
  void handle(Event event);
  void on_game();
  void on_fault();
  void trainer_fault(const Fault& fault);
  void statuses(std::vector<Bytes> values, bool overtaking = false, bool take_over = false);
  void fault_at(Time at) { checker_.fault(at); }
  void check() { checker_.check(now_, session_ ? session_->confirmed() : std::nullopt, in_flight_ == 0, faults_.hung()); }
  std::string report() const;

  RunSettings settings_;
  Random random_;
  Time now_;
  Time end_;
  std::unique_ptr<TrainerModel> trainer_;
  Ride ride_;
  FaultInjector faults_;
  InvariantChecker checker_;
  EventLog log_;

  EventQueue<Event> queue_;
  std::unique_ptr<SessionUnderTest> session_;
  HistorySlot history_ = std::make_shared<trainer::ble::ControlHistory>();
  std::uint64_t link_ = 0;
  std::uint64_t answers_ = 0;
  std::uint64_t life_ = 0;  // the trainer's resets
  int in_flight_ = 0;  // notifications and write outcomes on their way
  std::optional<Fault> in_next_window_;  // a reset or control loss waiting for an answer window
  Time processed_until_{};  // the trainer takes writes in the order they came
  trainer::Mode wanted_ = start_mode;
  bool mode_asked_ = false;  // the game sent a mode: a new connection goes on with it
  float weight_kg_ = start_weight_kg;
  std::uint64_t events_ = 0;
};

void World::connect() { open_session(*this, *trainer_); }

// As the driver does: the session goes with the link, a new one comes with
// the next connection, with what the game wants by then.
void World::drop_link() {
  log_.add(now_, EventLog::Kind::link_down);
  fault_at(now_);
  session_.reset();
  ++link_;
  in_flight_ = 0;
  trainer_->link_dropped();
  faults_.link_dropped();
  checker_.link(false, now_);
  Event reconnect;
  reconnect.kind = Event::Kind::reconnect;
  queue_.schedule(now_ + random_.millis(1000, 8000), std::move(reconnect));
}

// Nothing reaches a bridge that has no link.
void World::deliver(Duration after, Event event) { deliver_on_link(*this, after, std::move(event)); }

void World::pump() {
  if (start_writes(*this)) drop_link();
}

void World::write(SessionWrite w) {
  log_.add(now_, EventLog::Kind::write, w.bytes, w.id);
  checker_.control_write(w.bytes, now_);
  const auto fate = faults_.on_write(random_, now_);
  if (fate.faulty) fault_at(now_);
  Event outcome;
  outcome.write_id = w.id;
  if (fate.failed) {
    outcome.kind = Event::Kind::write_failed;
    deliver(fate.ack_delay, std::move(outcome));
  } else if (fate.acknowledged) {
    outcome.kind = Event::Kind::acknowledged;
    deliver(fate.ack_delay, std::move(outcome));
  }
  if (!fate.reaches_trainer) return;
  processed_until_ = std::max(processed_until_, now_ + fate.processing);
  if (fate.processing > std::chrono::seconds(1)) fault_at(processed_until_);
  Event taken;
  taken.kind = Event::Kind::processed;
  taken.bytes = std::move(w.bytes);
  taken.answer_lost = fate.answer_lost;
  deliver(processed_until_ - now_, std::move(taken));
}

// The trainer takes a write and sends its answer and echoes, in that order
// or the echoes first.
void World::process(const Event& write) {
  auto reaction = trainer_->take(write.bytes, now_);
  if (reaction.faulty) fault_at(now_);
  Event answer;
  answer.kind = Event::Kind::answer;
  answer.answers = answers_;
  const bool answered = reaction.answer && !write.answer_lost;
  if (answered) answer.bytes = *reaction.answer;
  const auto latency = faults_.latency();
  if (answered && !reaction.status_first) deliver(latency, answer);
  for (auto& value : reaction.status) {
    Event status;
    status.kind = Event::Kind::status;
    status.life = life_;
    status.bytes = std::move(value);
    deliver(latency, std::move(status));
  }
  if (answered && reaction.status_first) deliver(latency, answer);
  if (answered && in_next_window_) {
    // Between the answer's leaving the trainer and its arrival.
    Event fault;
    fault.kind = Event::Kind::trainer_fault;
    fault.fault = *in_next_window_;
    in_next_window_.reset();
    queue_.schedule(now_ + latency / 2, std::move(fault));
  }
}

// `overtaking`: they reach the bridge before the answer still on its way,
// as a trainer does that restarts while it answers.
void World::statuses(std::vector<Bytes> values, bool overtaking, bool take_over) {
  for (auto& value : values) {
    Event status;
    status.kind = Event::Kind::status;
    status.life = life_;
    status.take_over = take_over;
    status.bytes = std::move(value);
    deliver(overtaking ? Duration{} : faults_.latency(), std::move(status));
  }
}

void World::on_game() {
  const auto command = ride_.take(random_);
  Event next;
  next.kind = Event::Kind::game;
  queue_.schedule(ride_.next_at(), std::move(next));
  if (command.mode) {
    log_.add_mode(now_, *command.mode);
    wanted_ = *command.mode;
    mode_asked_ = true;
    history_->game_asked(*command.mode);  // as the bridge notes every ask
    checker_.game_mode(*command.mode, now_);
    if (session_) session_->set_mode(*command.mode, now_);
    return;
  }
  log_.add_weight(now_, command.weight_kg);
  checker_.game_weight(command.weight_kg != weight_kg_, now_);
  weight_kg_ = command.weight_kg;
  if (session_) session_->set_weight(command.weight_kg, now_);
}

void World::on_fault() {
  const auto fault = faults_.take(random_, now_);
  Event next;
  next.kind = Event::Kind::fault;
  queue_.schedule(faults_.next_at(), std::move(next));
  const bool forced = fault.kind == Fault::Kind::forced_answer;
  log_.add_fault(now_, fault_name(fault.kind), forced ? fault.forced.opcode : -1, fault.forced.result, fault.count,
                 fault.duration);
  switch (fault.kind) {
    case Fault::Kind::forced_answer:
      trainer_->force_answer(fault.forced);
      return;
    case Fault::Kind::reset_in_window:
    case Fault::Kind::control_lost_in_window:
      in_next_window_ = fault;
      return;
    case Fault::Kind::link_drop:
      if (session_) drop_link();
      return;
    case Fault::Kind::other_app_repeated: {
      Event app;
      app.kind = Event::Kind::other_app;
      app.fault = fault;
      app.until = now_ + fault.duration;
      queue_.schedule(now_, std::move(app));
      return;
    }
    case Fault::Kind::reset:
    case Fault::Kind::control_lost:
    case Fault::Kind::control_dropped_silently:
    case Fault::Kind::other_app_once:
      trainer_fault(fault);
      return;
    default:
      faults_.start(fault, now_);
  }
}

void World::trainer_fault(const Fault& fault) {
  fault_at(now_);
  switch (fault.kind) {
    case Fault::Kind::reset:
    case Fault::Kind::reset_in_window:
      // Answers still on their way may or may not have left the trainer;
      // the echoes of its old targets have not.
      if (random_.chance(0.5)) ++answers_;
      ++life_;
      statuses(trainer_->reset(now_), fault.kind == Fault::Kind::reset_in_window);
      return;
    case Fault::Kind::control_lost:
    case Fault::Kind::control_lost_in_window:
      statuses(trainer_->lose_control(now_), fault.kind == Fault::Kind::control_lost_in_window);
      return;
    case Fault::Kind::control_dropped_silently:
      if (auto* ftms = dynamic_cast<FtmsTrainer*>(trainer_.get())) ftms->drop_control_silently();
      return;
    default:
      statuses(trainer_->other_app_target(random_, now_), false, true);
  }
}

void World::handle(Event event) {
  ++events_;
  const bool delivery = event.kind == Event::Kind::acknowledged || event.kind == Event::Kind::write_failed ||
                        event.kind == Event::Kind::processed || event.kind == Event::Kind::answer ||
                        event.kind == Event::Kind::status;
  if (delivery) {
    if (event.link != link_ || !session_) return;  // gone with its link
    --in_flight_;
  }
  switch (event.kind) {
    case Event::Kind::game:
      on_game();
      return;
    case Event::Kind::fault:
      on_fault();
      return;
    case Event::Kind::acknowledged:
      log_.add(now_, EventLog::Kind::acknowledged, {}, event.write_id);
      session_->on_written(event.write_id, std::nullopt, now_);
      return;
    case Event::Kind::write_failed:
      log_.add(now_, EventLog::Kind::write_failed, {}, event.write_id);
      session_->on_written(event.write_id, std::string("ATT error: 0x03"), now_);
      return;
    case Event::Kind::processed:
      process(event);
      return;
    case Event::Kind::answer:
      if (event.answers != answers_) {
        log_.add(now_, EventLog::Kind::answer_dropped, event.bytes);
        return;
      }
      log_.add(now_, EventLog::Kind::answer, event.bytes);
      session_->on_answer(event.bytes, now_);
      return;
    case Event::Kind::status:
      if (event.life != life_) return;
      log_.add(now_, EventLog::Kind::status, event.bytes);
      if (event.take_over) checker_.take_over_heard(event.bytes, now_);
      if (event.bytes == Bytes{0x01}) checker_.reset_heard(now_);
      session_->on_status(event.bytes, now_);
      return;
    case Event::Kind::trainer_fault:
      log_.add_fault(now_, fault_name(event.fault.kind));
      trainer_fault(event.fault);
      return;
    case Event::Kind::other_app:
      trainer_fault(event.fault);
      if (now_ + event.fault.period < event.until) queue_.schedule(now_ + event.fault.period, std::move(event));
      return;
    case Event::Kind::reconnect:
      connect();
      return;
  }
}

RunResult World::run() {
  Event game;
  game.kind = Event::Kind::game;
  queue_.schedule(ride_.next_at(), std::move(game));
  Event fault;
  fault.kind = Event::Kind::fault;
  queue_.schedule(faults_.next_at(), std::move(fault));
  connect();
  drive(*this, end_, settings_.run_through);
  if (!checker_.violation()) return RunResult{true, {}, events_};
  return RunResult{false, report(), events_};
}

std::string World::report() const {
  std::string text = "seed " + std::to_string(settings_.seed) + ": ";
  if (const auto& violation = checker_.violation()) {
    text += "VIOLATED: " + violation->invariant + "\n  " + violation->detail + "\n";
  } else {
    text += "\n";
  }
  text += "  trainer: " + trainer_->describe() + "\n  faults: " + faults_.describe() + "\n";
  text += "  last events (time since the ride started):\n" + log_.text(settings_.events_shown);
  text += "  replay: control_sim --seed " + std::to_string(settings_.seed) + " --hours " +
          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(settings_.length).count() / 3600.0) + "\n";
  return text;
}

}  // namespace

RunResult run(const RunSettings& settings) { return World(settings).run(); }

}  // namespace control_sim
