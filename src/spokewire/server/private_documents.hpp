#pragma once
// GET /report and GET /doctor on the bridge's port: the bug report (the
// trace, anonymised, the doctor's findings, the recent log) and the running
// bridge's doctor as --doctor --json prints it, each made on request by the
// start-up code. They tell what the rider's devices did, so they answer only
// requests from this machine's own page or programs (from_this_machine).

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "runtime/asio.hpp"

namespace spokewire {

using DocumentMaker = std::function<rt::Task<std::string>(rt::Executor)>;

enum class Document { report, doctor };

struct DocumentMakers {
  DocumentMaker report;  // without one, the page's own 404
  DocumentMaker doctor;

  const DocumentMaker& operator[](Document which) const { return which == Document::report ? report : doctor; }
};

std::optional<Document> document_at(std::string_view target);

rt::Task<void> serve_document(boost::beast::tcp_stream& stream,
                              const boost::beast::http::request<boost::beast::http::string_body>& request,
                              Document which, const DocumentMaker& make);

}  // namespace spokewire
