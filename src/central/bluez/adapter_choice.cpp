#include "central/bluez/adapter_choice.hpp"

namespace central::bluez {

std::string_view adapter_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

rt::Result<std::vector<std::string>> usable_adapters(const std::vector<AdapterState>& in_path_order) {
  std::vector<std::string> usable;
  for (const auto& adapter : in_path_order) {
    if (adapter.powered) usable.push_back(adapter.path);
  }
  if (usable.empty() && !in_path_order.empty()) {
    return rt::Error("Bluetooth adapter " + std::string(adapter_name(in_path_order.front().path)) +
                     " is powered off");
  }
  return usable;
}

}  // namespace central::bluez
