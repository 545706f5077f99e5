// Stands in for the game in the Windows end-to-end tests: prints its Windows
// process id (which --parent-pid names) and waits until it is killed.

#include <windows.h>

#include <cstdio>

int main() {
  std::printf("%lu\n", ::GetCurrentProcessId());
  std::fflush(stdout);
  ::Sleep(INFINITE);
  return 0;
}
