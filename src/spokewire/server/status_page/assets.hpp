#pragma once
// The status page's files, compiled into the binary from web/ at build time.

#include <span>
#include <string_view>

namespace spokewire::status_page {

struct Asset {
  std::string_view path;  // "/index.html", "/app.js", ...
  std::string_view body;
  std::string_view gzip;  // the body gzip-compressed
  std::string_view tag;   // names the body's content: changes whenever it does
};

// Generated from the files under web/ (see cmake/embed_files.cmake).
std::span<const Asset> assets();

}  // namespace spokewire::status_page
