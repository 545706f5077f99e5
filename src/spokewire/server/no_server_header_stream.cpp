#include "spokewire/server/no_server_header_stream.hpp"

#include "runtime/text.hpp"

namespace spokewire {

std::string without_server_field(std::string_view head) {
  std::string out;
  out.reserve(head.size());
  constexpr std::string_view name = "server:";
  bool status_line = true;
  while (!head.empty()) {
    const auto end = head.find("\r\n");
    const auto length = end == std::string_view::npos ? head.size() : end + 2;
    const auto line = head.substr(0, length);
    const bool server = !status_line && line.size() >= name.size() &&
                        rt::equal_ignoring_ascii_case(line.substr(0, name.size()), name);
    if (!server) out.append(line);
    status_line = false;
    head.remove_prefix(length);
  }
  return out;
}

}  // namespace spokewire
