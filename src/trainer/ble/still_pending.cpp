#include "trainer/ble/still_pending.hpp"

#include <array>
#include <string>
#include <string_view>

namespace trainer::ble {

bool still_pending(const rt::Error& error) {
  static constexpr std::array<std::string_view, 4> signs{"in progress", "error.inprogress", "att error: 0x80",
                                                         "att error: 0x81"};
  std::string text = error.message();
  for (auto& c : text) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  for (const auto sign : signs) {
    if (text.find(sign) != std::string::npos) return true;
  }
  return false;
}

}  // namespace trainer::ble
