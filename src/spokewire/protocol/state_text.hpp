#pragma once
// The "state" message, sent to a game that asked with "watch_state": what the
// bridge holds in force (mode, rider weight, simulated power), the running
// trainer and what it last confirmed, what the bridge is busy with, and which
// quantities' sources have gone silent.

#include <cstdint>
#include <optional>
#include <string>

#include "trainer/model/control_protocol.hpp"
#include "trainer/model/control_status.hpp"
#include "trainer/model/mode.hpp"

namespace spokewire {

struct TrainerReport {
  std::string id;    // the Bluetooth address, "sim" for the simulated trainer
  std::string name;  // its display name
  trainer::ControlProtocol protocol = trainer::ControlProtocol::None;
  trainer::ControlStatus control;
  friend bool operator==(const TrainerReport&, const TrainerReport&) = default;
};

// The quantities whose chosen source has sent nothing for a while.
struct StaleQuantities {
  bool power = false;
  bool cadence = false;
  bool heart_rate = false;
  bool speed = false;
  friend bool operator==(const StaleQuantities&, const StaleQuantities&) = default;
};

struct StateReport {
  trainer::Mode mode = trainer::Sim{0.0f};  // as recorded, whatever the trainer did with it
  float weight_kg = 0.0f;
  std::uint16_t sim_power = 0;
  std::optional<TrainerReport> trainer;    // only while one runs
  std::optional<std::string> connecting;   // the wanted trainer while it is not yet running
  bool scanning = false;
  StaleQuantities stale;
  friend bool operator==(const StateReport&, const StateReport&) = default;
};

std::string state_text(const StateReport& report);

}  // namespace spokewire
