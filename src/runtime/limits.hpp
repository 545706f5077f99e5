#pragma once
// How much of anything from outside the bridge holds, echoes or logs. Every
// such limit is named here, once; docs/protocol.md tells game developers the
// ones they can meet.

#include <chrono>
#include <cstddef>

namespace rt::limits {

// A game's message, in bytes; a longer one closes that game's connection
// with WebSocket status 1009 before more of it is read.
inline constexpr std::size_t message_bytes = 64 * 1024;

// A device id ("connect") or a source ("sensors"), in bytes.
inline constexpr std::size_t id_bytes = 256;

// How many characters of a text from outside an error reply or a log field
// quotes before "… (N bytes)".
inline constexpr std::size_t quoted_chars = 200;

// One log line, time, level and target included, in bytes.
inline constexpr std::size_t log_line_bytes = 4 * 1024;

// The recent warnings and errors kept for "watch_log": lines, bytes, and the
// lines one kind of warning may take, so a flood of one kind leaves room for
// the others.
inline constexpr std::size_t recent_log_lines = 256;
inline constexpr std::size_t recent_log_bytes = 256 * 1024;
inline constexpr std::size_t recent_log_lines_per_kind = 25;

// A failed handshake's reason is logged at most once per this interval,
// then summed up; at most this many reasons are told apart at once.
inline constexpr std::chrono::seconds handshake_failure_interval{1};
inline constexpr std::size_t handshake_failure_reasons = 16;

}  // namespace rt::limits
