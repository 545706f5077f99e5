#pragma once
// A peripheral that records every operation on it, its outcome and, for
// writes, its time to acknowledgement, and every notification it hands on.
// Events name the device by the address its properties gave; until then it
// has none.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "central/central.hpp"
#include "central/trace/recorder.hpp"

namespace central::trace {

class TracedPeripheral final : public Peripheral {
 public:
  TracedPeripheral(PeripheralPtr inner, RecorderPtr recorder);

  rt::Task<rt::Result<std::optional<PeripheralProperties>>> properties() override;
  rt::Task<rt::Status> connect() override;
  rt::Task<rt::Status> discover_services() override;
  std::vector<Characteristic> characteristics() const override { return inner_->characteristics(); }
  rt::Task<rt::Status> subscribe(Uuid characteristic) override;
  rt::Task<rt::Result<NotificationStream>> notifications() override;
  rt::Task<rt::Status> write_with_response(Uuid characteristic, std::vector<std::uint8_t> value) override;
  rt::Task<rt::Result<std::vector<std::uint8_t>>> read(Uuid characteristic) override;
  rt::Task<rt::Result<bool>> is_connected() override;
  rt::Task<rt::Status> disconnect() override;

  const PeripheralPtr& inner() const { return inner_; }

 private:
  // The event's fields, naming the device.
  nlohmann::json about() const;
  void record(std::string_view ev, nlohmann::json fields);
  void record_outcome(std::string_view ev, nlohmann::json fields, const rt::Status& outcome);

  PeripheralPtr inner_;
  RecorderPtr recorder_;
  std::optional<std::string> address_;
  std::optional<nlohmann::json> last_seen_;  // the advertisement last recorded
  std::optional<bool> last_link_;            // what is_connected last said
};

}  // namespace central::trace
