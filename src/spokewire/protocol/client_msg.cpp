// The game's message: the reader (message_reader.cpp) reads the tagged value,
// then its members are filled into the variant named by the tag, with the
// faults of value_text.cpp when a member is missing, doubled or of the wrong
// type.

#include "spokewire/protocol/client_msg.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/limits.hpp"
#include "spokewire/protocol/message_reader.hpp"
#include "spokewire/protocol/value_text.hpp"

namespace spokewire {
namespace {

using namespace reading;

// ---------------------------------------------------------------------------
// Filling the variant

enum class FieldType { text, f32, u16 };

struct Field {
  std::string_view name;
  FieldType type;
  bool required;
};

// A variant's members in array order, and its name in length faults.
struct Shape {
  std::string_view name;
  std::span<const Field> fields;
};

constexpr std::array<Field, 1> connect_fields{{{"id", FieldType::text, true}}};
constexpr std::array<Field, 3> sensors_fields{{{"power", FieldType::text, false},
                                               {"cadence", FieldType::text, false},
                                               {"heart_rate", FieldType::text, false}}};
constexpr std::array<Field, 1> sim_fields{{{"grade", FieldType::f32, true}}};
constexpr std::array<Field, 1> watts_fields{{{"watts", FieldType::u16, true}}};
constexpr std::array<Field, 1> rider_fields{{{"weight", FieldType::f32, true}}};

Shape shape_of(Tag tag) {
  switch (tag) {
    case Tag::scan: return {"Scan", {}};
    case Tag::connect: return {"Connect", connect_fields};
    case Tag::connect_sim: return {"ConnectSim", {}};
    case Tag::disconnect: return {"Disconnect", {}};
    case Tag::sensors: return {"Sensors", sensors_fields};
    case Tag::sim: return {"Sim", sim_fields};
    case Tag::erg: return {"Erg", watts_fields};
    case Tag::rider: return {"Rider", rider_fields};
    case Tag::watch_log: return {"WatchLog", {}};
    case Tag::watch_state: return {"WatchState", {}};
    case Tag::sim_power: break;
  }
  return {"SimPower", watts_fields};
}

using FieldValue = std::variant<std::string, float, std::uint16_t>;
using Slots = std::array<std::optional<FieldValue>, 3>;

// Nearest float; beyond the float range that is infinity, which the trainer
// encoders saturate.
float nearest_float(const Number& n) {
  switch (n.kind) {
    case Number::Kind::unsigned_int: return static_cast<float>(n.unsigned_value);
    case Number::Kind::negative_int: return static_cast<float>(n.negative_value);
    case Number::Kind::floating: break;
  }
  constexpr double rounds_to_infinity = 0x1.ffffffp127;  // halfway from the largest float to 2^128
  if (std::fabs(n.float_value) >= rounds_to_infinity) {
    return n.float_value > 0 ? std::numeric_limits<float>::infinity()
                             : -std::numeric_limits<float>::infinity();
  }
  return static_cast<float>(n.float_value);
}

std::optional<std::string> to_u16(const Value& value, FieldValue& out) {
  if (value.kind != Value::Kind::number || value.number.kind == Number::Kind::floating) {
    return invalid_type(found_text(value), text::expected_u16);
  }
  constexpr std::uint64_t max = std::numeric_limits<std::uint16_t>::max();
  if (value.number.kind == Number::Kind::negative_int || value.number.unsigned_value > max) {
    return "invalid value: " + found_text(value.number) + ", expected " +
           std::string(text::expected_u16);
  }
  out = static_cast<std::uint16_t>(value.number.unsigned_value);
  return std::nullopt;
}

// Ids and sources name a device or a word; nothing longer is held.
std::optional<std::string> to_text(const Value& value, std::string_view name, FieldValue& out) {
  if (value.kind != Value::Kind::string) return invalid_type(found_text(value), text::expected_text);
  if (value.string.size() > rt::limits::id_bytes) {
    return "field `" + std::string(name) + "` is " + std::to_string(value.string.size()) +
           " bytes long, longer than the limit of " + std::to_string(rt::limits::id_bytes) + " bytes";
  }
  out = value.string;
  return std::nullopt;
}

// Converts a member's value; gives the fault when its JSON type or its length is refused.
std::optional<std::string> convert(const Value& value, const Field& field, FieldValue& out) {
  switch (field.type) {
    case FieldType::text: return to_text(value, field.name, out);
    case FieldType::f32:
      if (value.kind != Value::Kind::number) {
        return invalid_type(found_text(value), text::expected_f32);
      }
      out = nearest_float(value.number);
      return std::nullopt;
    case FieldType::u16: break;
  }
  return to_u16(value, out);
}

std::string elements_text(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " element" : " elements");
}

std::optional<std::string> fill_from_members(const Tagged& tagged, const Shape& shape,
                                             Slots& slots) {
  for (const auto& member : tagged.members) {
    const std::string& key = member.first;
    const Value& value = member.second;
    const auto field = std::find_if(shape.fields.begin(), shape.fields.end(),
                                    [&](const Field& f) { return f.name == key; });
    if (field == shape.fields.end()) continue;  // not a member of this variant
    auto& slot = slots[static_cast<std::size_t>(field - shape.fields.begin())];
    if (slot) return duplicate_field(key);
    FieldValue converted;
    if (auto fault = convert(value, *field, converted)) return fault;
    slot = std::move(converted);
  }
  for (std::size_t i = 0; i < shape.fields.size(); ++i) {
    if (!slots[i] && shape.fields[i].required) return missing_field(shape.fields[i].name);
  }
  return std::nullopt;
}

std::optional<std::string> fill_from_elements(const Tagged& tagged, const Shape& shape,
                                              Slots& slots) {
  const auto& elements = tagged.elements;
  std::size_t used = 0;
  for (std::size_t i = 0; i < shape.fields.size(); ++i) {
    if (i < elements.size()) {
      FieldValue converted;
      if (auto fault = convert(elements[i], shape.fields[i], converted)) return fault;
      slots[i] = std::move(converted);
      ++used;
    } else if (shape.fields[i].required) {
      return "invalid length " + std::to_string(i) + ", expected struct variant ClientMsg::" +
             std::string(shape.name) + " with " + elements_text(shape.fields.size());
    }
  }
  if (elements.size() > used) {
    return "invalid length " + std::to_string(elements.size()) + ", expected " +
           elements_text(used) + " in sequence";
  }
  return std::nullopt;
}

ClientMsg build(Tag tag, Slots& slots) {
  const auto text_of = [&](std::size_t i) { return std::get<std::string>(std::move(*slots[i])); };
  switch (tag) {
    case Tag::scan: return msg::Scan{};
    case Tag::connect: return msg::Connect{text_of(0)};
    case Tag::connect_sim: return msg::ConnectSim{};
    case Tag::disconnect: return msg::Disconnect{};
    case Tag::sensors: {
      msg::Sensors sensors;  // absent members keep their defaults
      if (slots[0]) sensors.power = text_of(0);
      if (slots[1]) sensors.cadence = text_of(1);
      if (slots[2]) sensors.heart_rate = text_of(2);
      return sensors;
    }
    case Tag::sim: return msg::Sim{std::get<float>(*slots[0])};
    case Tag::erg: return msg::Erg{std::get<std::uint16_t>(*slots[0])};
    case Tag::rider: return msg::Rider{std::get<float>(*slots[0])};
    case Tag::watch_log: return msg::WatchLog{};
    case Tag::watch_state: return msg::WatchState{};
    case Tag::sim_power: break;
  }
  return msg::SimPower{std::get<std::uint16_t>(*slots[0])};
}


}  // namespace


ReadResult read_client_msg(std::string_view text) {
  Reader reader(text);
  Tagged tagged;
  if (!reader.read_tagged(tagged)) return BadMessage{reader.fault_text()};

  const Shape shape = shape_of(tagged.tag);
  Slots slots;
  const auto fault = tagged.array_form ? fill_from_elements(tagged, shape, slots)
                                       : fill_from_members(tagged, shape, slots);
  if (fault) return BadMessage{*fault};
  ClientMsg msg = build(tagged.tag, slots);

  if (!reader.expect_end()) return BadMessage{reader.fault_text()};
  return msg;
}

}  // namespace spokewire