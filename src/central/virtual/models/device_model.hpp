#pragma once
// How one kind of virtual device behaves: the characteristics it exposes,
// how it answers writes and what it measures. The peripheral around it
// handles the link, subscriptions and timing.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "central/central.hpp"
#include "central/virtual/chaos.hpp"
#include "central/virtual/models/measurements.hpp"
#include "central/virtual/world_description.hpp"

namespace central::virt {

// The characteristic through which a trainer is controlled.
struct ControlPoint {
  Uuid uuid;
  bool needs_indications = false;  // takes writes only once its answers can be indicated
};

// Something a device did on its own, named for the log, and what it sent.
struct OwnAction {
  std::string what;
  std::vector<Notification> sent;
};

// Times are measured from the start of the current link, on the world's clock.
using LinkAge = std::chrono::nanoseconds;

class DeviceModel {
 public:
  virtual ~DeviceModel() = default;

  // What the device exposes unless the world file replaces the list.
  virtual std::vector<Uuid> characteristics() const = 0;
  // The answers to one write, in the order the device sends them.
  virtual std::vector<Notification> on_write(const Uuid&, const Bytes&, LinkAge) { return {}; }
  // The value a read gives; nothing when the characteristic cannot be read.
  virtual std::optional<Bytes> read(const Uuid&) const { return std::nullopt; }
  // When the device will next act on its own, if ever; asked again after
  // every write and every action.
  virtual std::optional<LinkAge> next_action() const { return std::nullopt; }
  // What it does by `now`.
  virtual std::vector<OwnAction> act(LinkAge /*now*/) { return {}; }
  // One round of measurements, `elapsed` after the world began.
  virtual std::vector<Notification> measure(std::chrono::nanoseconds elapsed) = 0;
  virtual std::chrono::milliseconds period() const = 0;
  // Trainers only: where control requests go.
  virtual std::optional<ControlPoint> control_point() const { return std::nullopt; }
  // The watts it produces now; what a power meter that follows it reads.
  virtual std::int16_t power_w() const { return 0; }
  // A trainer forgets its controller and its targets when the link goes.
  virtual void on_disconnect() {}
  // Trainers: the chaos faults the model itself carries out (the link adds
  // failed writes and late answers), and carrying one out at `now`.
  virtual std::vector<ChaosChoice> chaos_choices() const { return {}; }
  virtual std::vector<OwnAction> suffer(const ChaosFault& /*fault*/, LinkAge /*now*/) { return {}; }
};

using ModelPtr = std::shared_ptr<DeviceModel>;

// The current power of the trainer a power meter follows.
using PowerSource = std::function<std::int16_t()>;

// `followed` is used only by a power meter whose description follows a trainer.
ModelPtr make_model(const DeviceDescription& description, PowerSource followed = {});

// One per model, each in its own file.
ModelPtr make_ftms_trainer(const DeviceDescription& description);
ModelPtr make_wahoo_trainer(const DeviceDescription& description);
ModelPtr make_power_meter(const DeviceDescription& description, PowerSource followed);
ModelPtr make_csc_sensor(const DeviceDescription& description);
ModelPtr make_hr_strap(const DeviceDescription& description);
ModelPtr make_generic_device();

}  // namespace central::virt
