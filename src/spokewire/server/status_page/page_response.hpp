#pragma once
// The answer to a plain HTTP request on the bridge's port: the status page and
// its parts for this machine's own names (gzip-compressed when the browser
// takes it, 304 when its copy is current), 403, 404 or 405 otherwise. Pure:
// request fields in, response out, so every rule is tested without a socket.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace spokewire::status_page {

struct PageRequest {
  std::string_view method;               // "GET", "HEAD", ...
  std::string_view target;               // "/", "/app.js?v=1", ...
  std::optional<std::string_view> host;  // the Host header, absent when missing or repeated
  std::uint16_t port = 0;                // the port the bridge is bound to
  std::string_view accept_encoding{};    // the Accept-Encoding header, empty when missing
  std::string_view if_none_match{};      // the If-None-Match header, empty when missing
};

struct PageResponse {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string_view body;  // a compiled-in file or a static text
  bool head_only = false; // HEAD: headers (with the length of the body) but no body

  std::optional<std::string_view> header(std::string_view name) const;
};

PageResponse respond(const PageRequest& request);

// Whether an Accept-Encoding header takes gzip ("gzip", "x-gzip" or "*" without q=0).
bool accepts_gzip(std::string_view accept_encoding);

// Whether `host` names this machine at `port`: 127.0.0.1, localhost or [::1].
bool local_host(std::string_view host, std::uint16_t port);

// A request for what the bridge keeps of the rider's devices (the report,
// the doctor's findings).
struct PrivateRequest {
  std::optional<std::string_view> host;        // the Host header, absent when missing or repeated
  std::uint16_t port = 0;                      // the port the bridge is bound to
  std::optional<std::string_view> origin;      // the Origin header, absent when missing
  std::optional<std::string_view> fetch_site;  // the browser's Sec-Fetch-Site, absent when missing
};

// Whether it comes from this machine's own status page or a program on it:
// a local Host, an Origin (when there is one) that is the page's own, and no
// browser saying the request comes from another site's page (a link or a
// form elsewhere that would save the report, or a script that would read it).
bool from_this_machine(const PrivateRequest& request);

}  // namespace spokewire::status_page
