#include "runtime/platform/console_stop.hpp"

#ifdef _WIN32
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#endif

namespace rt::platform {

#ifdef _WIN32
namespace {

// Runs on a thread of its own while the loop goes on. Windows' own handler
// would run the static destructors under the running loop instead.
BOOL WINAPI end_now(DWORD) {
  std::fflush(stdout);
  std::_Exit(static_cast<int>(STATUS_CONTROL_C_EXIT));
}

}  // namespace

void end_on_console_stop() { ::SetConsoleCtrlHandler(end_now, TRUE); }
#else
void end_on_console_stop() {}  // SIGINT and SIGHUP end the process by default
#endif

}  // namespace rt::platform
