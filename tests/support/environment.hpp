#pragma once
// Setting an environment variable for the rest of a test program, on Linux and on Windows.

#include <cstdlib>

namespace test {

inline void set_environment(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value);
#else
  ::setenv(name, value, 1);
#endif
}

}  // namespace test
