#pragma once
// A peripheral of the virtual world. It keeps one link at a time; a link
// owns the notification streams handed out while it was up, the
// subscriptions and the timers that send measurements and drop the link.
// Every write it takes (logged when it acknowledges it, `write_latency_ms`
// after the write began), connect and disconnect is logged at debug level
// (target trainer::virtual), so a user can see what the bridge told it.
// Like a real trainer it runs one control procedure at a time: it answers a
// control-point write `response_latency_ms` after acknowledging it, and
// refuses another control-point write until then. What the model does on its
// own (a trainer taking control away, say) happens on the link's timer too,
// and so do the faults of a chaotic trainer ("virtual chaos: ..." in the log).

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "central/central.hpp"
#include "central/virtual/models/device_model.hpp"
#include "central/virtual/world_description.hpp"
#include "runtime/asio.hpp"

namespace central::virt {

class VirtualPeripheral final : public Peripheral, public std::enable_shared_from_this<VirtualPeripheral> {
 public:
  // Crank and wheel counters run from `world_start`.
  VirtualPeripheral(rt::Executor ex, DeviceDescription description, ModelPtr model, rt::Clock::time_point world_start);
  ~VirtualPeripheral() override;

  rt::Task<rt::Result<std::optional<PeripheralProperties>>> properties() override;
  rt::Task<rt::Status> connect() override;
  rt::Task<rt::Status> discover_services() override;
  std::vector<Characteristic> characteristics() const override;
  rt::Task<rt::Status> subscribe(Uuid characteristic) override;
  rt::Task<rt::Result<NotificationStream>> notifications() override;
  rt::Task<rt::Status> write_with_response(Uuid characteristic, std::vector<std::uint8_t> value) override;
  rt::Task<rt::Result<std::vector<std::uint8_t>>> read(Uuid characteristic) override;
  rt::Task<rt::Result<bool>> is_connected() override;
  rt::Task<rt::Status> disconnect() override;

  const DeviceDescription& description() const { return description_; }
  bool link_up() const { return link_ != nullptr; }

 private:
  struct Link;

  bool exposes(const Uuid& characteristic) const;
  bool is_control_point(const Uuid& characteristic) const;
  std::optional<std::string> refusal(const Link& link, const Uuid& characteristic) const;
  std::optional<std::string> write_failure(Link& link, const Uuid& characteristic, const std::vector<std::uint8_t>& value);
  std::chrono::milliseconds answer_delay(Link& link);
  // Waits on the link; false when the link went meanwhile.
  static rt::Task<bool> wait_on(std::shared_ptr<Link> link, std::chrono::milliseconds delay);
  static rt::Task<void> answer_later(std::shared_ptr<VirtualPeripheral> self, std::shared_ptr<Link> link,
                                     std::vector<Notification> answers, std::chrono::milliseconds delay, bool owed);
  void deliver(Link& link, const Notification& notification);
  void end_link();
  static rt::Task<void> send_measurements(std::shared_ptr<VirtualPeripheral> self, std::shared_ptr<Link> link);
  static rt::Task<void> drop_later(std::shared_ptr<VirtualPeripheral> self, std::shared_ptr<Link> link);
  static rt::Task<void> act_when_due(std::shared_ptr<VirtualPeripheral> self, std::shared_ptr<Link> link);
  static rt::Task<void> suffer_chaos(std::shared_ptr<VirtualPeripheral> self, std::shared_ptr<Link> link);
  void suffer(Link& link, const ChaosFault& fault);

  rt::Executor executor_;
  DeviceDescription description_;
  ModelPtr model_;
  std::vector<Uuid> exposed_;  // the world file's list, else the model's
  bool discovered_ = false;
  rt::Clock::time_point world_start_;
  std::shared_ptr<Link> link_;  // null while disconnected
};

}  // namespace central::virt
