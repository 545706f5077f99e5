#include "central/bluez/bluez_central.hpp"

#include "central/bluez/bluez_adapter.hpp"
#include "central/bluez/bluez_names.hpp"
#include "runtime/log.hpp"

namespace central::bluez {

BluezCentral::BluezCentral(rt::Executor ex, BluezTiming timing) {
  auto client = BluezClient::open(std::move(ex), timing);
  if (client) {
    client_ = std::move(client.value());
  } else {
    no_bus_reason_ = client.error().message();
  }
}

rt::Task<rt::Result<std::vector<AdapterPtr>>> BluezCentral::adapters() {
  if (!client_) {
    if (!no_bus_reported_) rt::log::debug(rt::log::trainer_ble, "bluetooth unavailable: " + no_bus_reason_);
    no_bus_reported_ = true;
    co_return std::vector<AdapterPtr>{};
  }
  auto current = co_await client_->ensure_current();
  if (!current) co_return current.error();
  std::vector<AdapterPtr> list;
  if (!current.value()) co_return list;
  for (const auto& path : client_->objects().paths_with(names::adapter)) {
    list.push_back(std::make_shared<BluezAdapter>(client_, path));
  }
  co_return list;
}

}  // namespace central::bluez
