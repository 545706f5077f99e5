#pragma once
// A child process that does nothing until it is killed: a live process for a
// watch to look at, on Linux and on Windows.

#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#endif

namespace test {

class IdleChild {
 public:
  IdleChild();
  ~IdleChild() { kill(); }
  IdleChild(const IdleChild&) = delete;
  IdleChild& operator=(const IdleChild&) = delete;

  std::uint32_t pid() const { return pid_; }
  // Ends the child and reaps it, so that it no longer exists; later calls do nothing.
  void kill();

 private:
  std::uint32_t pid_ = 0;
#ifdef _WIN32
  HANDLE process_ = nullptr;
#endif
};

#ifdef _WIN32
// This test program itself, started suspended: it never runs a line.
inline IdleChild::IdleChild() {
  char path[MAX_PATH];
  ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (::CreateProcessA(path, nullptr, nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &startup,
                       &started)) {
    ::CloseHandle(started.hThread);
    process_ = started.hProcess;
    pid_ = started.dwProcessId;
  }
}

inline void IdleChild::kill() {
  if (process_ == nullptr) return;
  ::TerminateProcess(process_, 0);
  ::WaitForSingleObject(process_, INFINITE);
  ::CloseHandle(process_);
  process_ = nullptr;
}
#else
inline IdleChild::IdleChild() {
  const pid_t child = fork();
  if (child == 0) {
    alarm(10);  // never outlives the test, whatever happens
    pause();
    std::_Exit(0);
  }
  pid_ = static_cast<std::uint32_t>(child);
}

inline void IdleChild::kill() {
  if (pid_ == 0) return;
  ::kill(static_cast<pid_t>(pid_), SIGKILL);
  waitpid(static_cast<pid_t>(pid_), nullptr, 0);  // a zombie's entry would still count as alive
  pid_ = 0;
}
#endif

}  // namespace test
