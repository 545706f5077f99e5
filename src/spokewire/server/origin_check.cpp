#include "spokewire/server/origin_check.hpp"

#include <algorithm>
#include <array>

#include "runtime/text.hpp"

namespace spokewire {
namespace {

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// What a web page can send: http or https, whatever follows.
bool is_web_scheme(std::string_view origin) {
  const auto colon = origin.find(':');
  if (colon == std::string_view::npos) return false;
  const auto scheme = origin.substr(0, colon);
  return rt::equal_ignoring_ascii_case(scheme, "http") || rt::equal_ignoring_ascii_case(scheme, "https");
}

bool is_port(std::string_view digits) {
  if (digits.empty() || digits.size() > 5) return false;
  unsigned value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 65535;
}

bool is_loopback_host(std::string_view host) {
  constexpr std::array<std::string_view, 3> hosts{"localhost", "127.0.0.1", "[::1]"};
  return std::ranges::any_of(hosts, [&](std::string_view h) { return rt::equal_ignoring_ascii_case(host, h); });
}

// An http or https origin of this machine: scheme, loopback host and an
// optional port, with no path, user or query.
bool is_local_web_origin(std::string_view origin) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (origin.size() >= scheme.size() && rt::equal_ignoring_ascii_case(origin.substr(0, scheme.size()), scheme)) {
      origin.remove_prefix(scheme.size());
      const auto bracket_end = origin.starts_with('[') ? origin.find(']') : std::string_view::npos;
      const auto colon = origin.find(':', bracket_end == std::string_view::npos ? 0 : bracket_end);
      if (!is_loopback_host(origin.substr(0, colon))) return false;
      return colon == std::string_view::npos || is_port(origin.substr(colon + 1));
    }
  }
  return false;
}

}  // namespace

OriginRule::OriginRule(std::vector<std::string> also_allowed) : also_allowed_(std::move(also_allowed)) {}

bool OriginRule::allows(std::string_view origin) const {
  if (std::ranges::find(also_allowed_, origin) != also_allowed_.end()) return true;
  const auto text = trimmed(origin);
  if (rt::equal_ignoring_ascii_case(text, "null")) return false;
  return !is_web_scheme(text) || is_local_web_origin(text);
}

}  // namespace spokewire
