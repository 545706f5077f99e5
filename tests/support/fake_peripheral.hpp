#pragma once
// A peripheral that lives in the test: it records what the code under test
// asks of it, lets the test push notifications and drop the link, and fails
// any operation on request. Like a trainer it can answer each control write,
// and like a stalled one it can hold writes unacknowledged.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "central/central.hpp"
#include "runtime/asio.hpp"
#include "runtime/queue.hpp"

namespace test {

class FakePeripheral : public central::Peripheral {
 public:
  enum class Op { connect, discover_services, subscribe, notifications, write, read, is_connected, disconnect };

  struct Write {
    central::Uuid characteristic;
    std::vector<std::uint8_t> value;
    friend bool operator==(const Write&, const Write&) = default;
  };

  explicit FakePeripheral(std::vector<central::Uuid> characteristics = {}) {
    for (const auto& uuid : characteristics) characteristics_.push_back({uuid});
    auto [tx, rx] = rt::make_queue<central::Notification>();
    stream_tx_.emplace(std::move(tx));
    stream_rx_.emplace(std::move(rx));
  }

  void set_properties(central::PeripheralProperties properties) { properties_ = std::move(properties); }

  // Every call of `op` fails with `message` until healed.
  void fail(Op op, std::string message) { failures_[op] = std::move(message); }
  void heal(Op op) { failures_.erase(op); }
  // Only subscribing to this characteristic fails.
  void fail_subscribe(central::Uuid uuid, std::string message) {
    subscribe_failures_[uuid] = std::move(message);
  }

  // What a read of the characteristic gives; others are not readable.
  void set_value(central::Uuid characteristic, std::vector<std::uint8_t> value) {
    values_[characteristic] = std::move(value);
  }

  // Queued until the code under test opens the stream.
  void push(central::Uuid characteristic, std::vector<std::uint8_t> value) {
    if (stream_tx_) stream_tx_->try_send({characteristic, std::move(value)});
  }
  // Every later control write is answered with success once acknowledged:
  // FTMS 80 opcode 01, Wahoo 01 opcode.
  void answer_control_writes() { answering_ = true; }
  // ...except requests with this opcode, answered with `result`.
  void answer_control_writes_with(std::uint8_t opcode, std::uint8_t result) { results_[opcode] = result; }
  // Writes stay unacknowledged until released (or the test ends).
  void hold_writes() { holding_ = true; }
  void release_writes() {
    holding_ = false;
    for (const auto& held : held_) {
      if (auto timer = held.lock()) timer->cancel();
    }
    held_.clear();
  }

  // The platform now reports the link as down; the stream stays open.
  void drop_link() { connected_ = false; }
  // The platform ends the notification stream.
  void end_stream() { stream_tx_.reset(); }

  bool connected() const { return connected_; }
  const std::vector<Write>& writes() const { return writes_; }
  const std::vector<central::Uuid>& subscriptions() const { return subscriptions_; }
  const std::vector<central::Uuid>& reads() const { return reads_; }
  int disconnects() const { return disconnects_; }
  int connection_checks() const { return connection_checks_; }
  bool stream_opened() const { return !stream_rx_; }
  int writes_before_stream() const { return writes_before_stream_; }

  rt::Task<rt::Result<std::optional<central::PeripheralProperties>>> properties() override;
  rt::Task<rt::Status> connect() override;
  rt::Task<rt::Status> discover_services() override;
  std::vector<central::Characteristic> characteristics() const override { return characteristics_; }
  rt::Task<rt::Status> subscribe(central::Uuid characteristic) override;
  rt::Task<rt::Result<central::NotificationStream>> notifications() override;
  rt::Task<rt::Status> write_with_response(central::Uuid characteristic, std::vector<std::uint8_t> value) override;
  rt::Task<rt::Result<std::vector<std::uint8_t>>> read(central::Uuid characteristic) override;
  rt::Task<rt::Result<bool>> is_connected() override;
  rt::Task<rt::Status> disconnect() override;

 private:
  void answer(const central::Uuid& characteristic, std::uint8_t opcode) {
    const auto it = results_.find(opcode);
    const std::uint8_t result = it == results_.end() ? 0x01 : it->second;
    if (characteristic == central::uuids::fitness_machine_control_point) push(characteristic, {0x80, opcode, result});
    if (characteristic == central::uuids::wahoo_trainer_control) push(characteristic, {result, opcode});
  }

  std::optional<rt::Error> failure_of(Op op) const {
    if (auto it = failures_.find(op); it != failures_.end()) return rt::Error(it->second);
    return std::nullopt;
  }

  std::vector<central::Characteristic> characteristics_;
  std::optional<central::PeripheralProperties> properties_;
  std::map<Op, std::string> failures_;
  std::map<central::Uuid, std::string> subscribe_failures_;
  std::optional<rt::QueueSender<central::Notification>> stream_tx_;
  std::optional<central::NotificationStream> stream_rx_;
  std::vector<Write> writes_;  // every write asked for, failed ones too
  std::vector<central::Uuid> subscriptions_;
  std::map<central::Uuid, std::vector<std::uint8_t>> values_;
  std::vector<central::Uuid> reads_;
  bool connected_ = false;
  bool answering_ = false;
  std::map<std::uint8_t, std::uint8_t> results_;  // opcode: result other than success
  bool holding_ = false;
  std::vector<std::weak_ptr<rt::asio::steady_timer>> held_;
  int writes_before_stream_ = 0;
  int disconnects_ = 0;
  int connection_checks_ = 0;
};

}  // namespace test
