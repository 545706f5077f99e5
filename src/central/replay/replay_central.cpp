#include "central/replay/replay_central.hpp"

namespace central::replay {

ReplayCentral::ReplayCentral(rt::Executor ex, Recording recording) : has_adapter_(recording.adapter) {
  std::vector<PeripheralPtr> devices;
  for (auto& device : recording.devices) devices.push_back(std::make_shared<ReplayPeripheral>(ex, std::move(device)));
  adapter_ = std::make_shared<ReplayAdapter>(std::move(devices));
}

rt::Task<rt::Result<std::vector<AdapterPtr>>> ReplayCentral::adapters() {
  std::vector<AdapterPtr> list;
  if (has_adapter_) list.push_back(adapter_);
  co_return list;
}

}  // namespace central::replay
