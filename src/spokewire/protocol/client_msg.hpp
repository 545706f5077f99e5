#pragma once
// The game's inbound message: one JSON text, tagged by its member "t", read
// either as an object ({"t":"erg","watts":200}) or as an array whose first
// element is the tag (["erg",200]).
//
// Depends on the standard library only: it is part of the pure client_protocol
// library that the fuzz build links.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace spokewire {

namespace msg {

// Scan for Bluetooth devices; the result goes to the asking game only.
struct Scan {
  friend bool operator==(const Scan&, const Scan&) = default;
};

// Make the Bluetooth trainer with this address or name fragment the wanted one.
struct Connect {
  std::string id;
  friend bool operator==(const Connect&, const Connect&) = default;
};

// Make the simulated trainer the wanted one.
struct ConnectSim {
  friend bool operator==(const ConnectSim&, const ConnectSim&) = default;
};

// Want no trainer.
struct Disconnect {
  friend bool operator==(const Disconnect&, const Disconnect&) = default;
};

// The source of each quantity; a member the game leaves out takes its default.
struct Sensors {
  std::string power = "trainer";
  std::string cadence = "auto";
  std::string heart_rate = "none";
  friend bool operator==(const Sensors&, const Sensors&) = default;
};

// Simulation mode at this road grade, percent.
struct Sim {
  float grade = 0.0f;
  friend bool operator==(const Sim&, const Sim&) = default;
};

// ERG mode at this target power, watts.
struct Erg {
  std::uint16_t watts = 0;
  friend bool operator==(const Erg&, const Erg&) = default;
};

// Rider weight, kilograms.
struct Rider {
  float weight = 0.0f;
  friend bool operator==(const Rider&, const Rider&) = default;
};

// Rider power, watts, for the simulated trainer and the simulated sensors.
struct SimPower {
  std::uint16_t watts = 0;
  friend bool operator==(const SimPower&, const SimPower&) = default;
};

// Also send this session the bridge's recent warnings and errors, and every later one.
struct WatchLog {
  friend bool operator==(const WatchLog&, const WatchLog&) = default;
};

// Also send this session the bridge's state, at once and after every change.
struct WatchState {
  friend bool operator==(const WatchState&, const WatchState&) = default;
};

}  // namespace msg

// Alternatives in tag order: "scan", "connect", "connect_sim", "disconnect",
// "sensors", "sim", "erg", "rider", "sim_power", "watch_log", "watch_state".
using ClientMsg = std::variant<msg::Scan, msg::Connect, msg::ConnectSim, msg::Disconnect,
                               msg::Sensors, msg::Sim, msg::Erg, msg::Rider, msg::SimPower,
                               msg::WatchLog, msg::WatchState>;

// Why a text is not a message: the description sent after "bad message: ".
struct BadMessage {
  std::string description;
  friend bool operator==(const BadMessage&, const BadMessage&) = default;
};

using ReadResult = std::variant<ClientMsg, BadMessage>;

// Reads one inbound text. Reading has no effect beyond its result; the first
// fault found ends it.
ReadResult read_client_msg(std::string_view text);

}  // namespace spokewire
