#include "trainer/ble/still_pending.hpp"

#include <array>
#include <string>
#include <string_view>

#include "runtime/text.hpp"

namespace trainer::ble {

bool still_pending(const rt::Error& error) {
  static constexpr std::array<std::string_view, 4> signs{"in progress", "error.inprogress", "att error: 0x80",
                                                         "att error: 0x81"};
  const auto text = rt::ascii_lowercase(error.message());
  for (const auto sign : signs) {
    if (text.find(sign) != std::string::npos) return true;
  }
  return false;
}

}  // namespace trainer::ble
