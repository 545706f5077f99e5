#include "spokewire/bridge/parent_watch.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/log.hpp"
#include "runtime/platform/process_end.hpp"

namespace spokewire {

rt::Task<void> watch_parent(std::uint32_t pid) {
  const auto ended = co_await rt::platform::process_end(pid);
  if (!ended) {
    rt::log::warn(rt::log::spokewire, ended.error().message() + "; --parent-pid is ignored on this platform");
    co_return;
  }
  rt::log::info(rt::log::spokewire, "parent process exited, shutting down", {{"pid", std::to_string(pid)}});
  std::fflush(stdout);
  std::_Exit(0);  // nothing else runs first: no task is stopped in order
}

}  // namespace spokewire
