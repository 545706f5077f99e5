#include "spokewire/server/status_page/page_response.hpp"

#include <algorithm>
#include <array>

#include "runtime/text.hpp"
#include "spokewire/server/status_page/assets.hpp"

namespace spokewire::status_page {
namespace {

constexpr std::string_view plain_text = "text/plain; charset=utf-8";

struct Route {
  std::string_view path;   // what the browser asks for
  std::string_view asset;  // the compiled-in file that answers
  std::string_view content_type;
};

constexpr std::array routes{
    Route{"/", "/index.html", "text/html; charset=utf-8"},
    Route{"/app.js", "/app.js", "text/javascript; charset=utf-8"},
    Route{"/app.css", "/app.css", "text/css; charset=utf-8"},
    Route{"/icon.svg", "/icon.svg", "image/svg+xml; charset=utf-8"},
};

std::string_view path_of(std::string_view target) {
  return target.substr(0, target.find_first_of("?#"));
}

const Asset* find_asset(std::string_view path) {
  for (const auto& asset : assets()) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Calls `each` with every comma-separated item of a header, trimmed.
template <class F>
void for_each_item(std::string_view list, F&& each) {
  while (!list.empty()) {
    const auto comma = list.find(',');
    each(trim(list.substr(0, comma)));
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
  }
}

// "q=0", "q=0.0", "q=0.000": the coding is refused.
bool refused(std::string_view parameters) {
  bool zero = false;
  std::string_view rest = parameters;
  while (!rest.empty()) {
    const auto semicolon = rest.find(';');
    const auto parameter = trim(rest.substr(0, semicolon));
    rest = semicolon == std::string_view::npos ? std::string_view{} : rest.substr(semicolon + 1);
    if (parameter.size() < 2 || !rt::equal_ignoring_ascii_case(parameter.substr(0, 2), "q=")) continue;
    const auto value = parameter.substr(2);
    zero = !value.empty() && value.find_first_not_of("0.") == std::string_view::npos;
  }
  return zero;
}

// The response's tag: the file's, told apart for its compressed form.
std::string entity_tag(const Asset& asset, bool gzip) {
  return "\"" + std::string(asset.tag) + (gzip ? "-gz" : "") + "\"";
}

bool tag_matches(std::string_view if_none_match, const std::string& tag) {
  bool matches = false;
  for_each_item(if_none_match, [&](std::string_view item) {
    // A weak comparison, as If-None-Match asks for.
    if (item.starts_with("W/")) item.remove_prefix(2);
    matches = matches || item == "*" || item == tag;
  });
  return matches;
}

// The page may load only its own parts and talk only to this bridge (its socket and its doctor),
// under the name the browser used to reach it.
std::string security_policy(std::string_view host) {
  return "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self' ws://" +
         std::string(host) + "; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

PageResponse answer(unsigned status, std::string_view content_type, std::string_view body,
                    std::string_view cache = "no-store") {
  PageResponse response;
  response.status = status;
  response.body = body;
  response.headers = {{"Content-Type", std::string(content_type)},
                      {"Cache-Control", std::string(cache)},
                      {"X-Content-Type-Options", "nosniff"},
                      {"Referrer-Policy", "no-referrer"}};
  return response;
}

// A part of the page: the browser may keep it but asks each time whether it
// is current, so a new bridge's page is never mixed with an old one's.
PageResponse page_part(const Route& route, const PageRequest& request) {
  const Asset* asset = find_asset(route.asset);
  if (asset == nullptr) return answer(404, plain_text, "not found\n");
  const bool gzip = accepts_gzip(request.accept_encoding);
  const auto tag = entity_tag(*asset, gzip);
  const bool current = tag_matches(request.if_none_match, tag);
  auto response = answer(current ? 304 : 200, route.content_type, current ? std::string_view{} : gzip ? asset->gzip : asset->body,
                         "no-cache");
  response.headers.emplace_back("ETag", tag);
  response.headers.emplace_back("Vary", "Accept-Encoding");
  if (gzip && !current) response.headers.emplace_back("Content-Encoding", "gzip");
  return response;
}

}  // namespace

bool accepts_gzip(std::string_view accept_encoding) {
  std::optional<bool> named;  // "*" stands for gzip only where gzip is not named itself
  bool any = false;
  for_each_item(accept_encoding, [&](std::string_view item) {
    const auto semicolon = item.find(';');
    const auto coding = trim(item.substr(0, semicolon));
    const auto parameters = semicolon == std::string_view::npos ? std::string_view{} : item.substr(semicolon + 1);
    if (rt::equal_ignoring_ascii_case(coding, "gzip") || rt::equal_ignoring_ascii_case(coding, "x-gzip")) {
      named = !refused(parameters);
    } else if (coding == "*") {
      any = !refused(parameters);
    }
  });
  return named.value_or(any);
}

std::optional<std::string_view> PageResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (rt::equal_ignoring_ascii_case(key, name)) return value;
  }
  return std::nullopt;
}

bool local_host(std::string_view host, std::uint16_t port) {
  // "[::1]:8765" keeps its colons inside the brackets.
  const auto colon = host.rfind(':');
  const bool has_port = colon != std::string_view::npos && host.find(']', colon) == std::string_view::npos;
  const auto name = has_port ? host.substr(0, colon) : host;
  const auto port_text = has_port ? host.substr(colon + 1) : std::string_view{};
  const bool local_name = name == "127.0.0.1" || name == "[::1]" || rt::equal_ignoring_ascii_case(name, "localhost");
  // A browser leaves out the port only when it is HTTP's default.
  const bool same_port = has_port ? port_text == std::to_string(port) : port == 80;
  return local_name && same_port;
}

bool from_this_machine(const PrivateRequest& request) {
  if (!request.host || !local_host(*request.host, request.port)) return false;
  if (request.origin && !rt::equal_ignoring_ascii_case(*request.origin, "http://" + std::string(*request.host))) return false;
  if (!request.fetch_site) return true;
  return rt::equal_ignoring_ascii_case(*request.fetch_site, "same-origin") ||
         rt::equal_ignoring_ascii_case(*request.fetch_site, "none");
}

PageResponse respond(const PageRequest& request) {
  if (!request.host || !local_host(*request.host, request.port)) {
    return answer(403, plain_text, "forbidden: the status page answers to 127.0.0.1, localhost and [::1] only\n");
  }
  const auto policy = security_policy(*request.host);
  const bool head = request.method == "HEAD";
  if (!head && request.method != "GET") {
    auto response = answer(405, plain_text, "method not allowed\n");
    response.headers.emplace_back("Allow", "GET, HEAD");
    response.headers.emplace_back("Content-Security-Policy", policy);
    return response;
  }
  const auto path = path_of(request.target);
  const auto route = std::find_if(routes.begin(), routes.end(), [&](const Route& r) { return r.path == path; });
  auto response = route == routes.end() ? answer(404, plain_text, "not found\n") : page_part(*route, request);
  response.headers.emplace_back("Content-Security-Policy", policy);
  response.head_only = head;
  return response;
}

}  // namespace spokewire::status_page
