#include "central/bluez/bluez_central.hpp"

#include "central/bluez/adapter_choice.hpp"
#include "central/bluez/bluez_adapter.hpp"
#include "central/bluez/bluez_names.hpp"

namespace central::bluez {

BluezCentral::BluezCentral(rt::Executor ex, BluezTiming timing)
    : client_(std::make_shared<BluezClient>(std::move(ex), timing)) {}

rt::Task<rt::Result<std::vector<AdapterPtr>>> BluezCentral::adapters() {
  auto current = co_await client_->ensure_current();
  if (!current) co_return current.error();
  std::vector<AdapterPtr> list;
  if (!current.value()) co_return list;
  std::vector<AdapterState> states;
  for (const auto& path : client_->objects().paths_with(names::adapter)) {
    const auto* adapter = client_->objects().find(path, names::adapter);
    states.push_back({path, property<bool>(*adapter, "Powered").value_or(false)});
  }
  auto usable = usable_adapters(states);
  if (!usable) co_return usable.error();
  for (const auto& path : *usable) list.push_back(std::make_shared<BluezAdapter>(client_, path));
  co_return list;
}

}  // namespace central::bluez
