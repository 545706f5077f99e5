#include "spokewire/server/status_page/serve_page.hpp"

#include <string>

#include <boost/beast/http/write.hpp>

#include "runtime/log.hpp"
#include "runtime/task.hpp"
#include "spokewire/server/status_page/page_response.hpp"

namespace spokewire::status_page {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using Request = http::request<http::string_body>;

std::string_view field_text(const Request& request, http::field name) {
  const auto value = request[name];
  return {value.data(), value.size()};
}

// A request with no Host or with two of them names no page.
std::optional<std::string_view> single_host(const Request& request) {
  if (request.count(http::field::host) != 1) return std::nullopt;
  const auto value = request[http::field::host];
  return std::string_view(value.data(), value.size());
}

http::response<http::string_body> to_beast(const PageResponse& page, unsigned version) {
  http::response<http::string_body> response{static_cast<http::status>(page.status), version};
  for (const auto& [name, value] : page.headers) response.set(name, value);
  response.keep_alive(false);
  // HEAD is told the length of the body it does not get.
  if (!page.head_only) response.body() = std::string(page.body);
  // "Not modified" has no body, and its length would be the full page's.
  if (page.status != 304) response.content_length(page.body.size());
  return response;
}

}  // namespace

rt::Task<void> serve_page(beast::tcp_stream& stream, const Request& request) {
  boost::system::error_code ignored;
  const auto local = stream.socket().local_endpoint(ignored);
  const auto method = request.method_string();
  const auto target = request.target();
  const PageRequest page_request{std::string_view(method.data(), method.size()),
                                 std::string_view(target.data(), target.size()), single_host(request),
                                 local.port(), field_text(request, http::field::accept_encoding),
                                 field_text(request, http::field::if_none_match)};
  const auto page = respond(page_request);
  rt::log::debug(rt::log::spokewire, "status page request",
                 {{"method", std::string(page_request.method)},
                  {"target", std::string(page_request.target)},
                  {"status", std::to_string(page.status)}});
  auto response = to_beast(page, request.version());
  co_await http::async_write(stream, response, rt::use_nothrow);
  stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
}

}  // namespace spokewire::status_page
