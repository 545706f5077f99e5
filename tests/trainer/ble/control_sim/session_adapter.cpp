#include "session_adapter.hpp"

#include <utility>

#include "central/uuid.hpp"
#include "runtime/result.hpp"
#include "trainer/ble/control_session.hpp"

namespace control_sim {
namespace {

using trainer::ble::ControlNotice;

Notice::Kind kind_of(ControlNotice::Kind kind) {
  switch (kind) {
    case ControlNotice::Kind::refused_control: return Notice::Kind::refused_control;
    case ControlNotice::Kind::rejected_target: return Notice::Kind::rejected_target;
    case ControlNotice::Kind::unsupported: return Notice::Kind::unsupported;
    case ControlNotice::Kind::taken_over: return Notice::Kind::taken_over;
    case ControlNotice::Kind::cannot_take: return Notice::Kind::cannot_take;
  }
  return Notice::Kind::other;
}

trainer::ble::TrainerCapabilities session_capabilities(const SessionCapabilities& c) {
  trainer::ble::TrainerCapabilities out;
  out.power_range = c.power_range;
  out.inclination_range = c.inclination_range;
  out.offers_erg = c.offers_erg;
  out.offers_grade = c.offers_grade;
  out.status_notifications = c.status_notifications;
  return out;
}

}  // namespace

const char* notice_kind_name(Notice::Kind kind) {
  switch (kind) {
    case Notice::Kind::refused_control: return "refused_control";
    case Notice::Kind::rejected_target: return "rejected_target";
    case Notice::Kind::unsupported: return "unsupported";
    case Notice::Kind::taken_over: return "taken_over";
    case Notice::Kind::cannot_take: return "cannot_take";
    case Notice::Kind::other: break;
  }
  return "other";
}

SessionUnderTest::SessionUnderTest(trainer::ControlProtocol protocol, trainer::Mode mode, float weight_kg,
                                   const SessionCapabilities& capabilities, OnNotice on_notice, HistorySlot history)
    : history_(std::move(history)) {
  const auto characteristic = protocol == trainer::ControlProtocol::Ftms
                                  ? central::uuids::fitness_machine_control_point
                                  : central::uuids::wahoo_trainer_control;
  auto report = [on_notice = std::move(on_notice)](const ControlNotice& notice) {
    on_notice(Notice{kind_of(notice.kind), notice.mode, notice.result, notice.reason});
  };
  session_ = std::make_unique<trainer::ble::ControlSession>(protocol, characteristic, mode, weight_kg,
                                                            session_capabilities(capabilities),
                                                            trainer::ble::ControlTiming{}, std::move(report));
}

SessionUnderTest::~SessionUnderTest() {
  if (history_) *history_ = session_->history();
}

void SessionUnderTest::resume(Time now) {
  if (history_) session_->resume(*history_, now);
}

void SessionUnderTest::set_mode(const trainer::Mode& mode, Time now) { session_->set_mode(mode, now); }
void SessionUnderTest::set_weight(float kg, Time now) { session_->set_weight(kg, now); }

std::optional<SessionWrite> SessionUnderTest::next(Time now) {
  auto write = session_->next(now);
  if (!write) return std::nullopt;
  return SessionWrite{write->id, std::move(write->bytes)};
}

void SessionUnderTest::on_written(std::uint64_t id, const std::optional<std::string>& error, Time now) {
  session_->on_written(id, error ? rt::Status(rt::Error(*error)) : rt::Status{}, now);
}

void SessionUnderTest::on_answer(const std::vector<std::uint8_t>& value, Time now) { session_->on_answer(value, now); }
void SessionUnderTest::on_status(const std::vector<std::uint8_t>& value, Time now) { session_->on_status(value, now); }
void SessionUnderTest::on_time(Time now) { session_->on_time(now); }
std::optional<Time> SessionUnderTest::deadline() const { return session_->deadline(); }
bool SessionUnderTest::link_stuck() const { return session_->link_stuck(); }
std::optional<trainer::Mode> SessionUnderTest::confirmed() const { return session_->status().confirmed; }

}  // namespace control_sim
