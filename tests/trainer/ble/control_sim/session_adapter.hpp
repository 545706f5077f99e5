#pragma once
// The only place that knows the control session's API: the simulation talks
// to the session through this class, so an API change touches one file.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim_clock.hpp"
#include "trainer/ble/control_history.hpp"
#include "trainer/model/control_protocol.hpp"
#include "trainer/model/control_status.hpp"
#include "trainer/model/mode.hpp"

namespace trainer::ble {
class ControlSession;
}

namespace control_sim {

// What the trainer tells the bridge at connect.
struct SessionCapabilities {
  std::optional<trainer::PowerRange> power_range;
  std::optional<trainer::LevelRange> inclination_range;
  bool offers_erg = true;
  bool offers_grade = true;
  bool status_notifications = true;
};

// What the session told the game.
struct Notice {
  enum class Kind : std::uint8_t { refused_control, rejected_target, unsupported, taken_over, cannot_take, other };
  Kind kind = Kind::other;
  trainer::Mode mode{};
  std::uint8_t result = 0;
  std::string reason;
};

const char* notice_kind_name(Notice::Kind kind);

struct SessionWrite {
  std::uint64_t id = 0;
  std::vector<std::uint8_t> bytes;
};

// What the trainer's control carries from one link to the next: the ride
// keeps it across its sessions as the bridge keeps it across a trainer's links.
using HistorySlot = std::shared_ptr<trainer::ble::ControlHistory>;

class SessionUnderTest {
 public:
  using OnNotice = std::function<void(const Notice&)>;

  SessionUnderTest(trainer::ControlProtocol protocol, trainer::Mode mode, float weight_kg,
                   const SessionCapabilities& capabilities, OnNotice on_notice, HistorySlot history);
  // Leaves the history for the next session, as the driver does at a link's end.
  ~SessionUnderTest();
  SessionUnderTest(const SessionUnderTest&) = delete;
  SessionUnderTest& operator=(const SessionUnderTest&) = delete;

  void set_mode(const trainer::Mode& mode, Time now);
  void set_weight(float kg, Time now);
  // Takes up the last link's history, before the game's mode is set again.
  void resume(Time now);
  std::optional<SessionWrite> next(Time now);
  // `error`: the write failed with this text.
  void on_written(std::uint64_t id, const std::optional<std::string>& error, Time now);
  void on_answer(const std::vector<std::uint8_t>& value, Time now);
  void on_status(const std::vector<std::uint8_t>& value, Time now);
  void on_time(Time now);
  std::optional<Time> deadline() const;
  bool link_stuck() const;
  std::optional<trainer::Mode> confirmed() const;

 private:
  std::unique_ptr<trainer::ble::ControlSession> session_;
  HistorySlot history_;
};

}  // namespace control_sim
