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

// A connection's opening handshake must be over within the deadline; at
// most so many may wait for their request at once (idle ones beyond are
// closed, oldest first). The request's head and body are held to the sizes
// of a WebSocket upgrade and a status page fetch, which carry no body.
inline constexpr std::chrono::seconds handshake_deadline{10};
inline constexpr std::size_t handshakes_waiting = 64;
inline constexpr std::chrono::seconds handshake_grace{1};  // before one may be closed for being one too many
inline constexpr std::size_t request_head_bytes = 8 * 1024;
inline constexpr std::size_t request_body_bytes = 4 * 1024;

// A failed handshake's reason is logged at most once per this interval,
// then summed up; at most this many reasons are told apart at once.
inline constexpr std::chrono::seconds handshake_failure_interval{1};
inline constexpr std::size_t handshake_failure_reasons = 16;

// A game's own replies waiting for its writer; a bad message's reply that
// finds no room is dropped, so a game that never reads cannot grow them.
inline constexpr std::size_t replies_waiting = 16;

// A game's messages read ahead of the one being carried out: the rest stay in
// the connection, so a flood from one game waits in its own socket.
inline constexpr std::size_t game_messages_waiting = 1;

// The texts going to every game (telemetry, errors) that a game's writer may
// fall behind by before it misses the oldest: several seconds of telemetry.
inline constexpr std::size_t broadcast_texts = 64;

// A game that watches the state gets at most one "state" text per interval,
// whoever changes the state or asks for it.
inline constexpr std::chrono::milliseconds state_interval{250};

// Every game is pinged this often; its own WebSocket library answers. A game
// that sent nothing for the silence limit (not even that pong), whose
// unfinished frame is that old, or whose writer got no byte into the socket
// for that long is closed: a hung game holds a descriptor for so long at most.
inline constexpr std::chrono::seconds game_ping_interval{15};
inline constexpr std::chrono::seconds game_silence{30};
// A game closed for silence gets this long for the close frame to go out.
inline constexpr std::chrono::seconds game_close_grace{1};

// Commands waiting for a trainer's task: the game's changes arrive a few a
// second at most, and a trainer that takes none for so long is lost anyway.
inline constexpr std::size_t trainer_commands = 32;
// Outcomes of a trainer's writes it gave up waiting for that may still come back.
inline constexpr std::size_t trainer_outcomes = 8;
// A device's notifications waiting for the task that reads them: a platform
// keeps only so much for a slow reader too; beyond this the newest are dropped.
inline constexpr std::size_t notifications_waiting = 256;

// An essential task that ends is started again after a pause that doubles
// from the first to the longest; so many ends within the window end the
// bridge instead, since a fault that comes back at once will not go away.
inline constexpr std::chrono::milliseconds essential_first_pause{100};
inline constexpr std::chrono::seconds essential_longest_pause{5};
inline constexpr std::size_t essential_restarts = 5;
inline constexpr std::chrono::seconds essential_restart_window{60};

}  // namespace rt::limits
