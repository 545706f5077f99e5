#pragma once
// GET /report on the bridge's port: one file for a bug report, made by the
// start-up code (the trace, anonymised, the doctor's findings, the recent
// log). Like the status page it answers only to this machine's own names.

#include <functional>
#include <string>
#include <string_view>

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "runtime/asio.hpp"

namespace spokewire {

using ReportMaker = std::function<std::string(rt::Executor)>;

bool is_report_target(std::string_view target);

rt::Task<void> serve_report(boost::beast::tcp_stream& stream,
                            const boost::beast::http::request<boost::beast::http::string_body>& request,
                            const ReportMaker& make_report);

}  // namespace spokewire
