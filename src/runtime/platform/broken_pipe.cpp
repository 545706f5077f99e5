#include "runtime/platform/broken_pipe.hpp"

#ifndef _WIN32
#include <csignal>
#endif

namespace rt::platform {

#ifdef _WIN32
void survive_broken_pipes() {}  // a failed write never raises a signal there
#else
void survive_broken_pipes() { std::signal(SIGPIPE, SIG_IGN); }
#endif

}  // namespace rt::platform
