#include "spokewire/bridge/parent_watch.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "runtime/log.hpp"

namespace spokewire {
namespace {

// One synchronous metadata query; on the process file system it returns at once.
bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

rt::Task<void> watch_parent(std::uint32_t pid) {
  const std::string path = "/proc/" + std::to_string(pid);
  if (!exists("/proc/self")) {
    rt::log::warn(rt::log::spokewire, "no /proc; --parent-pid is ignored on this platform");
    co_return;
  }
  rt::asio::steady_timer timer(co_await rt::asio::this_coro::executor);
  for (;;) {
    timer.expires_after(std::chrono::seconds(1));
    co_await timer.async_wait(rt::use_nothrow);
    if (!exists(path)) {
      rt::log::info(rt::log::spokewire, "parent process exited, shutting down", {{"pid", std::to_string(pid)}});
      std::fflush(stdout);
      std::_Exit(0);  // nothing else runs first: no task is stopped in order
    }
  }
}

}  // namespace spokewire
