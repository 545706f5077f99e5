// Any bytes read as a game message give the message or a description of the
// first fault: never a crash, a hang or an empty description. Deep nesting
// (100000 opening brackets) must stop at the nesting limit, not overflow the
// stack.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "spokewire/protocol/client_msg.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const spokewire::ReadResult result = spokewire::read_client_msg(text);
  if (const auto* bad = std::get_if<spokewire::BadMessage>(&result)) {
    if (bad->description.empty()) __builtin_trap();
  }
  return 0;
}
