#include "spokewire/protocol/json_text.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "runtime/shortest_decimal.hpp"

namespace spokewire {
namespace {

using nlohmann::json;

std::string nlohmann_text(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

void append_value(std::string& out, const json& value) {
  switch (value.type()) {
    case json::value_t::object: {
      out += '{';
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (it != value.begin()) out += ',';
        out += nlohmann_text(json(it.key()));
        out += ':';
        append_value(out, it.value());
      }
      out += '}';
      return;
    }
    case json::value_t::array: {
      out += '[';
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (it != value.begin()) out += ',';
        append_value(out, *it);
      }
      out += ']';
      return;
    }
    case json::value_t::number_float: append_float(out, value.get<double>()); return;
    default: out += nlohmann_text(value); return;
  }
}

}  // namespace

std::string compact_json(const json& value) {
  std::string out;
  append_value(out, value);
  return out;
}

void append_float(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  const rt::ShortestDecimal decimal(value);
  const double magnitude = std::fabs(value);
  if (magnitude != 0.0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
    const auto digits = decimal.digits();
    if (decimal.negative()) out += '-';
    out += digits.front();
    out += '.';
    out += digits.size() > 1 ? digits.substr(1) : std::string_view("0");
    out += decimal.exponent_text();
    return;
  }
  decimal.append_plain(out);
}

}  // namespace spokewire
