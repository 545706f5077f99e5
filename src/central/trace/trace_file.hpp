#pragma once
// The trace written to a file the rider named on the command line, one line
// at a time and flushed after each, so a crash loses at most the line it
// was writing.

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/result.hpp"

namespace central::trace {

class TraceFile {
 public:
  // Creates or empties the file.
  static rt::Result<TraceFile> open(const std::string& path);

  // A failed write is reported once and the file is given up: the ride goes on.
  void write_line(std::string_view line);
  bool failed() const { return failed_; }

 private:
  struct Closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  explicit TraceFile(std::FILE* file) : file_(file) {}

  std::unique_ptr<std::FILE, Closer> file_;
  bool failed_ = false;
};

}  // namespace central::trace
