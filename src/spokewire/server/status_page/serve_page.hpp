#pragma once
// Answers one plain HTTP request (one that is not a WebSocket upgrade) on the
// bridge's port, then closes the connection's sending side.

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "runtime/asio.hpp"

namespace spokewire::status_page {

rt::Task<void> serve_page(boost::beast::tcp_stream& stream,
                          const boost::beast::http::request<boost::beast::http::string_body>& request);

}  // namespace spokewire::status_page
