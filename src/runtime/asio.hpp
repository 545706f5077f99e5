#pragma once
// The slice of Boost.Asio the runtime is built on: one event-loop thread,
// C++20 coroutines, error codes as values.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace rt {

namespace asio = boost::asio;

template <class T = void>
using Task = asio::awaitable<T>;

using Executor = asio::any_io_executor;
using Clock = std::chrono::steady_clock;

// Completion token that turns an operation's error code into a tuple value.
inline constexpr auto use_nothrow = asio::as_tuple(asio::use_awaitable);

}  // namespace rt
