#include "runtime/platform/process_end.hpp"

#include <windows.h>

#include <boost/asio/windows/object_handle.hpp>
#include <string>

namespace rt::platform {

// The process's handle is signalled when it ends; holding it also keeps its
// id from being given to a new process meanwhile.
rt::Task<rt::Status> process_end(std::uint32_t pid) {
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) {
    const DWORD error = ::GetLastError();
    // What OpenProcess answers for an id that names no process.
    if (error == ERROR_INVALID_PARAMETER) co_return rt::Status{};
    const auto reason = std::system_category().message(static_cast<int>(error));
    co_return rt::Error("cannot watch process " + std::to_string(pid) + ": " + reason);
  }
  asio::windows::object_handle handle(co_await asio::this_coro::executor, process);
  co_await handle.async_wait(use_nothrow);
  co_return rt::Status{};
}

}  // namespace rt::platform
