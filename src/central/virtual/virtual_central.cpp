#include "central/virtual/virtual_central.hpp"

#include <algorithm>
#include <map>

namespace central::virt {
namespace {

bool is_trainer(Model m) { return m == Model::ftms_trainer || m == Model::wahoo_trainer; }

// Trainers first, so that a power meter can be wired to the trainer it
// follows wherever that trainer sits in the file.
std::vector<ModelPtr> make_models(const WorldDescription& world) {
  std::vector<ModelPtr> models(world.devices.size());
  std::map<std::string, std::weak_ptr<DeviceModel>> trainers;
  for (std::size_t i = 0; i < world.devices.size(); ++i) {
    if (!is_trainer(world.devices[i].model)) continue;
    models[i] = make_model(world.devices[i]);
    trainers[world.devices[i].address] = models[i];
  }
  for (std::size_t i = 0; i < world.devices.size(); ++i) {
    if (models[i]) continue;
    const auto& description = world.devices[i];
    PowerSource followed;
    if (description.follows) {
      followed = [trainer = trainers[description.follows->device]] {
        auto model = trainer.lock();
        return model ? model->power_w() : std::int16_t{0};
      };
    }
    models[i] = make_model(description, std::move(followed));
  }
  return models;
}

}  // namespace

VirtualCentral::VirtualCentral(rt::Executor ex, const WorldDescription& world) : has_adapter_(world.adapter) {
  const auto start = rt::Clock::now();
  auto models = make_models(world);
  for (std::size_t i = 0; i < world.devices.size(); ++i) {
    devices_.push_back(std::make_shared<VirtualPeripheral>(ex, world.devices[i], models[i], start));
  }
  adapter_ = std::make_shared<VirtualAdapter>(devices_);
}

rt::Task<rt::Result<std::vector<AdapterPtr>>> VirtualCentral::adapters() {
  std::vector<AdapterPtr> list;
  if (has_adapter_) list.push_back(adapter_);
  co_return list;
}

std::shared_ptr<VirtualPeripheral> VirtualCentral::device(std::string_view address) const {
  const auto found =
      std::find_if(devices_.begin(), devices_.end(), [&](const auto& d) { return d->description().address == address; });
  return found == devices_.end() ? nullptr : *found;
}

}  // namespace central::virt
