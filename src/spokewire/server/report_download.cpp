#include "spokewire/server/report_download.hpp"

#include <boost/beast/http/write.hpp>

#include "runtime/task.hpp"
#include "spokewire/server/status_page/page_response.hpp"

namespace spokewire {
namespace {

namespace http = boost::beast::http;

http::response<http::string_body> plain(http::status status, unsigned version, std::string text) {
  http::response<http::string_body> response{status, version};
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.body() = std::move(text);
  return response;
}

}  // namespace

bool is_report_target(std::string_view target) {
  return target.substr(0, target.find('?')) == "/report";
}

rt::Task<void> serve_report(boost::beast::tcp_stream& stream, const http::request<http::string_body>& request,
                            const ReportMaker& make_report) {
  boost::system::error_code ignored;
  const auto port = stream.socket().local_endpoint(ignored).port();
  const bool single_host = request.count(http::field::host) == 1;
  const auto host = request[http::field::host];
  http::response<http::string_body> response;
  // A page elsewhere that reaches 127.0.0.1 through a name of its own is refused, as for the status page.
  if (!single_host || !status_page::local_host(std::string_view(host.data(), host.size()), port)) {
    response = plain(http::status::forbidden, request.version(), "forbidden: the report is for this machine only\n");
  } else if (request.method() != http::verb::get) {
    response = plain(http::status::method_not_allowed, request.version(), "method not allowed\n");
    response.set(http::field::allow, "GET");
  } else {
    response = plain(http::status::ok, request.version(), make_report(stream.get_executor()));
    response.set(http::field::content_type, "application/x-ndjson; charset=utf-8");
    response.set(http::field::content_disposition, "attachment; filename=\"spokewire-report.trace\"");
    response.set(http::field::cache_control, "no-store");
  }
  response.keep_alive(false);
  response.prepare_payload();
  co_await http::async_write(stream, response, rt::use_nothrow);
  stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
}

}  // namespace spokewire
