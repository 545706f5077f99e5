#include "central/module/module_central.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#include "runtime/log.hpp"

namespace central::module {
namespace {

// Where the module is looked for: the executable's own directory, never a
// path from the environment or the command line.
rt::Result<std::filesystem::path> executable_directory() {
  std::error_code failed;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", failed);
  if (failed) return rt::Error("cannot find the executable: " + failed.message());
  return exe.parent_path();
}

std::string last_dl_error() {
  const char* text = dlerror();
  return text ? text : "unknown error";
}

}  // namespace

ModuleCentral::ModuleCentral(rt::Executor ex, std::string file, std::string entry)
    : ex_(std::move(ex)), file_(std::move(file)), entry_(std::move(entry)) {}

rt::Task<rt::Result<std::vector<AdapterPtr>>> ModuleCentral::adapters() {
  if (!backend_ && !unavailable_) {
    auto opened = open_backend();
    if (opened) {
      backend_ = std::move(*opened);
    } else {
      unavailable_ = opened.error().message();
      rt::log::debug(rt::log::trainer_ble, "bluetooth unavailable: " + *unavailable_);
    }
  }
  if (!backend_) co_return std::vector<AdapterPtr>{};
  co_return co_await backend_->adapters();
}

std::optional<std::string> ModuleCentral::unavailable_reason() const {
  return backend_ ? backend_->unavailable_reason() : unavailable_;
}

rt::Result<std::shared_ptr<Central>> ModuleCentral::open_backend() const {
  auto directory = executable_directory();
  if (!directory) return directory.error();
  const auto path = (*directory / file_).string();
  // Never closed: the central's code and the objects it makes live as long as
  // the program.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) return rt::Error(std::string(not_loaded) + last_dl_error());
  auto* make = reinterpret_cast<MakeCentral*>(dlsym(handle, entry_.c_str()));
  if (!make) return rt::Error(std::string(not_loaded) + last_dl_error());
  std::shared_ptr<Central> made;
  make(&ex_, &made);
  return made;
}

}  // namespace central::module
