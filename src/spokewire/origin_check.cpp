#include "spokewire/origin_check.hpp"

#include <algorithm>
#include <array>

#include "runtime/text.hpp"

namespace spokewire {
namespace {

// Removes a leading "http://" or "https://"; false when neither is there.
bool strip_scheme(std::string_view& rest) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (rest.size() >= scheme.size() && rt::equal_ignoring_ascii_case(rest.substr(0, scheme.size()), scheme)) {
      rest.remove_prefix(scheme.size());
      return true;
    }
  }
  return false;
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

}  // namespace

bool origin_allowed(std::string_view origin) {
  std::string_view rest = origin;
  if (!strip_scheme(rest)) return false;
  // An origin is scheme, host and optional port: no path, user or query.
  const auto bracket_end = rest.starts_with('[') ? rest.find(']') : std::string_view::npos;
  const auto colon = rest.find(':', bracket_end == std::string_view::npos ? 0 : bracket_end);
  const auto host = rest.substr(0, colon);
  if (!is_loopback_host(host)) return false;
  return colon == std::string_view::npos || is_port(rest.substr(colon + 1));
}

}  // namespace spokewire
