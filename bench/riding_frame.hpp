#pragma once
// What the bridge sends while the simulated trainer holds 200 W in ERG.

#include "spokewire/protocol/outbound.hpp"

namespace bench {

inline spokewire::TelemetryFrame riding_frame() {
  spokewire::TelemetryFrame frame;
  frame.trainer.connected = true;
  frame.trainer.device = "Simulated trainer";
  frame.trainer.control = trainer::ControlProtocol::Sim;
  frame.trainer.power = 203;
  frame.trainer.cadence = 85.3f;
  frame.power = 203.0f;
  frame.cadence = 85.3f;
  frame.has_power = true;
  frame.sources.power = {"trainer", "Simulated trainer", true};
  frame.sources.cadence = {"auto", "Simulated trainer", true};
  return frame;
}

}  // namespace bench
