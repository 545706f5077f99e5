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

std::string_view asset_body(std::string_view path) {
  for (const auto& asset : assets()) {
    if (asset.path == path) return asset.body;
  }
  return {};
}

// The page may load only its own parts and talk only to this bridge's socket,
// under the name the browser used to reach it.
std::string security_policy(std::string_view host) {
  return "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src ws://" +
         std::string(host) + "; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

PageResponse answer(unsigned status, std::string_view content_type, std::string_view body) {
  PageResponse response;
  response.status = status;
  response.body = body;
  response.headers = {{"Content-Type", std::string(content_type)},
                      {"Cache-Control", "no-store"},
                      {"X-Content-Type-Options", "nosniff"},
                      {"Referrer-Policy", "no-referrer"}};
  return response;
}

}  // namespace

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
  auto response = route == routes.end() ? answer(404, plain_text, "not found\n")
                                        : answer(200, route->content_type, asset_body(route->asset));
  response.headers.emplace_back("Content-Security-Policy", policy);
  response.head_only = head;
  return response;
}

}  // namespace spokewire::status_page
