#include "runtime/platform/process_end.hpp"

#include <sys/stat.h>

#include <chrono>
#include <string>

namespace rt::platform {
namespace {

// One synchronous metadata query; on the process file system it returns at once.
bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

// The process's entry under /proc, looked at once a second; the first look
// comes a second after the watch starts.
rt::Task<rt::Status> process_end(std::uint32_t pid) {
  const std::string path = "/proc/" + std::to_string(pid);
  if (!exists("/proc/self")) co_return rt::Error("no /proc");
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(std::chrono::seconds(1));
    co_await timer.async_wait(use_nothrow);
    if (!exists(path)) co_return rt::Status{};
  }
}

}  // namespace rt::platform
