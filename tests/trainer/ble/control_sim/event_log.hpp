#pragma once
// The run's recent events, kept as plain records in a ring and turned into
// text only when a violation is printed: the hot path formats nothing.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "session_adapter.hpp"
#include "sim_clock.hpp"
#include "trainer/model/mode.hpp"

namespace control_sim {

class EventLog {
 public:
  enum class Kind : std::uint8_t {
    game_mode,
    game_weight,
    write,
    acknowledged,
    write_failed,
    answer,
    answer_dropped,
    status,
    notice,
    fault,
    link_down,
    link_up,
    on_time,
  };

  explicit EventLog(Time start) : start_(start) {}

  void add(Time at, Kind kind, const std::vector<std::uint8_t>& bytes = {}, std::uint64_t number = 0);
  void add_mode(Time at, const trainer::Mode& mode);
  void add_weight(Time at, float kg);
  void add_notice(Time at, const Notice& notice);
  // `opcode`, `result`: a forced answer; `count` writes or `lasting` long.
  void add_fault(Time at, const char* name, int opcode = -1, int result = 0, int count = 0, Duration lasting = {});

  // The last `count` events, one a line, times from the start of the ride.
  std::string text(std::size_t count) const;

 private:
  struct Entry {
    Time at{};
    Kind kind = Kind::on_time;
    std::uint8_t length = 0;
    std::array<std::uint8_t, 8> bytes{};
    std::uint64_t number = 0;
    std::optional<trainer::Mode> mode;
    float kg = 0.0f;
    const char* name = nullptr;
    int opcode = -1;
    int result = 0;
    int count = 0;
    Duration lasting{};
  };
  Entry& push(Time at, Kind kind);
  std::string line(const Entry& entry) const;
  std::string fault_text(const Entry& entry) const;

  static constexpr std::size_t capacity = 1024;
  Time start_;
  std::array<Entry, capacity> ring_{};
  std::size_t size_ = 0;  // events added in all
};

}  // namespace control_sim
