#pragma once
// A recorded device played back. The n-th connect plays the recording's
// n-th connection: its outcome, its characteristics, its notifications at
// their recorded offsets from the connect, and its end when the recorded
// link ended. Each write is answered as the recording's next write to that
// characteristic was, with that write's answers at their recorded delays
// after it; a write whose bytes differ is logged as a divergence and
// answered as recorded all the same.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "central/central.hpp"
#include "central/holder_streams.hpp"
#include "central/replay/recording.hpp"
#include "runtime/asio.hpp"

namespace central::replay {

class ReplayPeripheral final : public Peripheral, public std::enable_shared_from_this<ReplayPeripheral> {
 public:
  ReplayPeripheral(rt::Executor ex, RecordedDevice device);
  ~ReplayPeripheral() override;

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

 private:
  struct Link;

  void deliver(Link& link, const Notification& notification);
  void end_link();
  static rt::Task<void> play(std::shared_ptr<ReplayPeripheral> self, std::shared_ptr<Link> link);
  static rt::Task<void> answer(std::shared_ptr<ReplayPeripheral> self, std::shared_ptr<Link> link,
                               std::vector<TimedNotification> answers);

  rt::Executor executor_;
  RecordedDevice device_;
  std::size_t next_episode_ = 0;
  std::shared_ptr<Link> link_;  // null while disconnected
};

}  // namespace central::replay
