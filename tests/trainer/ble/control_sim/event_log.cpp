#include "event_log.hpp"

#include <algorithm>
#include <cstdio>

namespace control_sim {
namespace {

std::string hex(const std::uint8_t* bytes, std::size_t length) {
  std::string text;
  char cell[4];
  for (std::size_t i = 0; i < length; ++i) {
    std::snprintf(cell, sizeof cell, "%02X", bytes[i]);
    if (i > 0) text += ' ';
    text += cell;
  }
  return text;
}

std::string clock_text(Duration since_start) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_start).count();
  char text[32];
  std::snprintf(text, sizeof text, "%3lld:%02lld:%02lld.%03lld", static_cast<long long>(ms / 3600000),
                static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60),
                static_cast<long long>(ms % 1000));
  return text;
}

}  // namespace

EventLog::Entry& EventLog::push(Time at, Kind kind) {
  auto& entry = ring_[size_++ % capacity];
  entry = Entry{};
  entry.at = at;
  entry.kind = kind;
  return entry;
}

void EventLog::add(Time at, Kind kind, const std::vector<std::uint8_t>& bytes, std::uint64_t number) {
  auto& entry = push(at, kind);
  entry.length = static_cast<std::uint8_t>(std::min(bytes.size(), entry.bytes.size()));
  std::copy_n(bytes.begin(), entry.length, entry.bytes.begin());
  entry.number = number;
}

void EventLog::add_mode(Time at, const trainer::Mode& mode) { push(at, Kind::game_mode).mode = mode; }

void EventLog::add_weight(Time at, float kg) { push(at, Kind::game_weight).kg = kg; }

void EventLog::add_notice(Time at, const Notice& notice) {
  auto& entry = push(at, Kind::notice);
  entry.mode = notice.mode;
  entry.name = notice_kind_name(notice.kind);
  entry.number = notice.result;
}

void EventLog::add_fault(Time at, const char* name, int opcode, int result, int count, Duration lasting) {
  auto& entry = push(at, Kind::fault);
  entry.name = name;
  entry.opcode = opcode;
  entry.result = result;
  entry.count = count;
  entry.lasting = lasting;
}

std::string EventLog::fault_text(const Entry& e) const {
  std::string text = std::string("FAULT ") + e.name;
  if (e.opcode >= 0) {
    const std::uint8_t codes[2] = {static_cast<std::uint8_t>(e.opcode), static_cast<std::uint8_t>(e.result)};
    text += ": opcode " + hex(codes, 1) + " answered " + hex(codes + 1, 1);
  }
  if (e.count > 0) text += ", the next " + std::to_string(e.count);
  if (e.lasting > Duration{}) text += ", for " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(e.lasting).count()) + " s";
  return text;
}

std::string EventLog::line(const Entry& e) const {
  std::string text = clock_text(e.at - start_) + "  ";
  const auto bytes = hex(e.bytes.data(), e.length);
  switch (e.kind) {
    case Kind::game_mode: return text + "game sends " + trainer::debug_text(*e.mode);
    case Kind::game_weight: return text + "game sends weight " + std::to_string(e.kg) + " kg";
    case Kind::write: return text + "bridge writes [" + bytes + "] (write " + std::to_string(e.number) + ")";
    case Kind::acknowledged: return text + "write " + std::to_string(e.number) + " acknowledged";
    case Kind::write_failed: return text + "write " + std::to_string(e.number) + " failed: ATT error: 0x03";
    case Kind::answer: return text + "trainer answers [" + bytes + "]";
    case Kind::answer_dropped: return text + "answer [" + bytes + "] lost in the reset";
    case Kind::status: return text + "trainer status [" + bytes + "]";
    case Kind::notice:
      return text + "GAME TOLD " + e.name + " " + trainer::debug_text(*e.mode) + " result " + std::to_string(e.number);
    case Kind::fault:
      return text + fault_text(e);
    case Kind::link_down: return text + "link down";
    case Kind::link_up: return text + "link up: new session";
    case Kind::on_time: return text + "session deadline";
  }
  return text;
}

std::string EventLog::text(std::size_t count) const {
  const std::size_t kept = std::min({count, size_, capacity});
  std::string out;
  for (std::size_t i = size_ - kept; i < size_; ++i) {
    out += line(ring_[i % capacity]);
    out += '\n';
  }
  return out;
}

}  // namespace control_sim
