#pragma once
// The trace of everything that crosses the central interface and the game
// link, as JSON Lines (docs/trace.md): a header line, then one line per
// event with its offset in ms from start-up ("ms") and its kind ("ev").
// Every line goes to the in-memory ring and, when the rider asked for it, to
// a file. Only the event loop's thread records.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "central/trace/anonymiser.hpp"
#include "central/trace/trace_file.hpp"
#include "central/trace/trace_ring.hpp"
#include "central/uuid.hpp"
#include "runtime/asio.hpp"

namespace central::trace {

inline constexpr std::string_view format_name = "spokewire-trace";
inline constexpr int format_version = 1;

// What the header says of the run.
struct RunInfo {
  std::string spokewire_version;  // "0.9.0"
  std::string platform;           // "linux", "windows"
  std::string backend;            // "system", "virtual:PATH", "replay:PATH"
};

// Bytes as the trace writes them: lowercase hex, two digits each ("05c800").
std::string hex(std::span<const std::uint8_t> bytes);
// A SIG assigned number in its short form ("2ad2"), any other UUID in full.
std::string uuid_text(const Uuid& uuid);

class Recorder {
 public:
  explicit Recorder(RunInfo run, std::optional<TraceFile> file = std::nullopt, bool anonymise = false,
                    rt::Clock::time_point start = rt::Clock::now());

  // One event of kind `ev` with its own fields, at `now`.
  void record(std::string_view ev, nlohmann::json fields = nlohmann::json::object(),
              rt::Clock::time_point now = rt::Clock::now());

  // A telemetry text to the games, recorded at most once a second: enough
  // to read a ride by, and the other three cost one comparison each.
  void telemetry(const std::string& text, rt::Clock::time_point now = rt::Clock::now());

  std::int64_t offset_ms(rt::Clock::time_point now) const;
  const std::string& header() const { return header_; }
  // The header and the last ten minutes, as a trace of their own.
  std::vector<std::string> recent() const;
  const TraceRing& ring() const { return ring_; }

 private:
  std::string header_;
  std::optional<TraceFile> file_;
  std::optional<Anonymiser> anonymiser_;
  rt::Clock::time_point start_;
  TraceRing ring_;
  std::optional<rt::Clock::time_point> last_telemetry_;
};

using RecorderPtr = std::shared_ptr<Recorder>;

}  // namespace central::trace
