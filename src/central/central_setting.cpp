#include "central/central_setting.hpp"

#include <cstdlib>
#include <string>

#include "central/replay/replay_central.hpp"
#include "central/virtual/virtual_central.hpp"
#include "central/virtual/world_file.hpp"

#if defined(__linux__)
#include "central/bluez/module_entry.hpp"
#include "central/module/module_central.hpp"
#elif defined(_WIN32)
#include "central/winrt/abi/windows_bluetooth_abi.hpp"
#include "central/winrt/winrt_central.hpp"
#else
#include "central/system/system_central.hpp"
#endif

namespace central {
namespace {

// Linux reaches its Bluetooth through BlueZ, from a module opened at the first
// operation, Windows through its WinRT classes; elsewhere there is no backend
// yet.
std::shared_ptr<Central> platform_central([[maybe_unused]] rt::Executor ex) {
#if defined(__linux__)
  return std::make_shared<module::ModuleCentral>(std::move(ex), bluez::module_file, bluez::module_entry);
#elif defined(_WIN32)
  return std::make_shared<winrt::WinrtCentral>(std::move(ex), winrt::abi::windows_bluetooth());
#else
  return std::make_shared<system::SystemCentral>();
#endif
}

}  // namespace

rt::Result<std::shared_ptr<Central>> from_environment(rt::Executor ex) {
  const char* value = std::getenv(selection_variable);
  return from_setting(value ? std::optional<std::string_view>(value) : std::nullopt, std::move(ex));
}

rt::Result<std::shared_ptr<Central>> from_setting(std::optional<std::string_view> setting, rt::Executor ex) {
  constexpr std::string_view virtual_prefix = "virtual:";
  if (!setting || *setting == "system") return platform_central(std::move(ex));
  if (setting->starts_with(virtual_prefix) && setting->size() > virtual_prefix.size()) {
    auto world = virt::load_world_file(std::string(setting->substr(virtual_prefix.size())));
    if (!world) return world.error();
    return std::shared_ptr<Central>(std::make_shared<virt::VirtualCentral>(std::move(ex), *world));
  }
  constexpr std::string_view replay_prefix = "replay:";
  if (setting->starts_with(replay_prefix) && setting->size() > replay_prefix.size()) {
    auto recording = replay::load_recording(std::string(setting->substr(replay_prefix.size())));
    if (!recording) return recording.error();
    return std::shared_ptr<Central>(std::make_shared<replay::ReplayCentral>(std::move(ex), std::move(*recording)));
  }
  return rt::Error(std::string(selection_variable) + "='" + std::string(*setting) +
                   "' is not 'system', 'virtual:PATH' or 'replay:PATH'");
}

}  // namespace central
