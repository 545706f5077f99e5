#include "central/trace/trace_file.hpp"

#include <cerrno>
#include <cstring>

#include "runtime/log.hpp"

namespace central::trace {

rt::Result<TraceFile> TraceFile::open(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return rt::Error("cannot write the trace to " + path + ": " + std::strerror(errno));
  return TraceFile(file);
}

void TraceFile::write_line(std::string_view line) {
  if (failed_ || !file_) return;
  const bool written = std::fwrite(line.data(), 1, line.size(), file_.get()) == line.size() &&
                       std::fputc('\n', file_.get()) != EOF && std::fflush(file_.get()) == 0;
  if (written) return;
  failed_ = true;
  rt::log::error(rt::log::spokewire, std::string("writing the trace failed: ") + std::strerror(errno));
}

}  // namespace central::trace
