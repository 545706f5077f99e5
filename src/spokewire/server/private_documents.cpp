#include "spokewire/server/private_documents.hpp"

#include <boost/beast/http/write.hpp>

#include "runtime/task.hpp"
#include "spokewire/server/status_page/page_response.hpp"

namespace spokewire {
namespace {

namespace http = boost::beast::http;
using Request = http::request<http::string_body>;

http::response<http::string_body> plain(http::status status, unsigned version, std::string text) {
  http::response<http::string_body> response{status, version};
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.body() = std::move(text);
  return response;
}

// A header given once; nothing when it is missing, and "" when repeated, which no rule accepts.
std::optional<std::string_view> single(const Request& request, boost::beast::string_view name) {
  const auto count = request.count(name);
  if (count == 0) return std::nullopt;
  if (count > 1) return std::string_view("");
  const auto value = request[name];
  return std::string_view(value.data(), value.size());
}

status_page::PrivateRequest private_request(const Request& request, std::uint16_t port) {
  auto host = single(request, "Host");
  if (host && host->empty()) host.reset();
  return {host, port, single(request, "Origin"), single(request, "Sec-Fetch-Site")};
}

void describe(http::response<http::string_body>& response, Document which) {
  if (which == Document::report) {
    response.set(http::field::content_type, "application/x-ndjson; charset=utf-8");
    response.set(http::field::content_disposition, "attachment; filename=\"spokewire-report.trace\"");
  } else {
    response.set(http::field::content_type, "application/json; charset=utf-8");
  }
  response.set(http::field::cache_control, "no-store");
  response.set("X-Content-Type-Options", "nosniff");
}

}  // namespace

std::optional<Document> document_at(std::string_view target) {
  const auto path = target.substr(0, target.find_first_of("?#"));
  if (path == "/report") return Document::report;
  if (path == "/doctor") return Document::doctor;
  return std::nullopt;
}

rt::Task<void> serve_document(boost::beast::tcp_stream& stream, const Request& request, Document which,
                              const DocumentMaker& make) {
  boost::system::error_code ignored;
  const auto port = stream.socket().local_endpoint(ignored).port();
  http::response<http::string_body> response;
  if (!status_page::from_this_machine(private_request(request, port))) {
    response = plain(http::status::forbidden, request.version(), "forbidden: for this machine's own page only\n");
  } else if (request.method() != http::verb::get) {
    response = plain(http::status::method_not_allowed, request.version(), "method not allowed\n");
    response.set(http::field::allow, "GET");
  } else {
    response = plain(http::status::ok, request.version(), co_await make(stream.get_executor()));
    describe(response, which);
  }
  response.keep_alive(false);
  response.prepare_payload();
  co_await http::async_write(stream, response, rt::use_nothrow);
  stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
}

}  // namespace spokewire
