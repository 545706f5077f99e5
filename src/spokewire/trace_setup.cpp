#include "spokewire/trace_setup.hpp"

#include <cstdlib>

#include "central/central_setting.hpp"
#include "central/trace/traced_central.hpp"

namespace spokewire {
namespace {

constexpr const char* platform_name() {
#if defined(__linux__)
  return "linux";
#elif defined(_WIN32)
  return "windows";
#else
  return "other";
#endif
}

}  // namespace

std::string backend_name() {
  const char* value = std::getenv(central::selection_variable);
  return value ? value : "system";
}

rt::Result<central::trace::RecorderPtr> start_trace(const Args& args) {
  std::optional<central::trace::TraceFile> file;
  if (args.record) {
    auto opened = central::trace::TraceFile::open(*args.record);
    if (!opened) return opened.error();
    file.emplace(std::move(opened.value()));
  }
  central::trace::RunInfo run{SPOKEWIRE_VERSION, platform_name(), backend_name()};
  return std::make_shared<central::trace::Recorder>(std::move(run), std::move(file), args.anonymise);
}

std::shared_ptr<central::Central> traced(std::shared_ptr<central::Central> central,
                                         central::trace::RecorderPtr recorder) {
  return std::make_shared<central::trace::TracedCentral>(std::move(central), std::move(recorder));
}

}  // namespace spokewire
