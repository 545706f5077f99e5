#pragma once
// How a descriptor is kept from child processes, and the file that swallows
// everything, on each platform.

#include <fcntl.h>

namespace rt::platform {

#ifdef _WIN32
inline constexpr int no_inherit = O_NOINHERIT;
inline constexpr const char* null_device = "NUL";
#else
inline constexpr int no_inherit = O_CLOEXEC;
inline constexpr const char* null_device = "/dev/null";
#endif

}  // namespace rt::platform
