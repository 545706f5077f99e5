#pragma once
// Which central the bridge drives, chosen at start-up by SPOKEWIRE_BLE:
//   unset or "system"  the platform's own Bluetooth
//   "virtual:PATH"     the virtual world described by the file at PATH
//   "replay:PATH"      the devices of the trace at PATH, played back

#include <memory>
#include <optional>
#include <string_view>

#include "central/central.hpp"
#include "runtime/asio.hpp"

namespace central {

inline constexpr const char* selection_variable = "SPOKEWIRE_BLE";

rt::Result<std::shared_ptr<Central>> from_environment(rt::Executor ex);

// `setting` is the variable's value; nothing when it is unset.
rt::Result<std::shared_ptr<Central>> from_setting(std::optional<std::string_view> setting, rt::Executor ex);

}  // namespace central
