#include "spokewire/protocol/json_text.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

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
  // The shortest digits come from to_chars; they are laid out here, since its
  // plain notation writes large values with every digit of their exact value.
  std::array<char, 32> buffer{};
  const auto written =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
  const std::string_view scientific(buffer.data(), static_cast<std::size_t>(written.ptr - buffer.data()));
  const auto e = scientific.find('e');
  int exponent = 0;
  std::from_chars(scientific.data() + e + (scientific[e + 1] == '+' ? 2 : 1), written.ptr, exponent);
  const bool negative = scientific.front() == '-';
  std::array<char, 32> digit_buffer{};
  std::size_t count = 0;
  for (const char c : scientific.substr(negative ? 1 : 0, e - (negative ? 1 : 0))) {
    if (c != '.') digit_buffer[count++] = c;
  }
  const std::string_view digits(digit_buffer.data(), count);
  const double magnitude = std::fabs(value);
  if (negative) out += '-';
  if (magnitude != 0.0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
    out += digits.front();
    out += '.';
    out += digits.size() > 1 ? digits.substr(1) : std::string_view("0");
    out += scientific.substr(e);
    return;
  }
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
    return;
  }
  const auto integer_digits = static_cast<std::size_t>(exponent) + 1;
  if (digits.size() <= integer_digits) {
    out += digits;
    out.append(integer_digits - digits.size(), '0');
    out += ".0";
    return;
  }
  out += digits.substr(0, integer_digits);
  out += '.';
  out += digits.substr(integer_digits);
}

}  // namespace spokewire
