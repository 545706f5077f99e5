// The fake's coroutines live here, not in the header (see async.cpp): this
// one's are the largest of the test support code.

#include "support/fake_peripheral.hpp"

namespace test {

rt::Task<rt::Result<std::optional<central::PeripheralProperties>>> FakePeripheral::properties() {
  co_return properties_;
}

rt::Task<rt::Status> FakePeripheral::connect() {
  // The failure is checked first, so a failed connect leaves connected_ as it was.
  if (auto failure = failure_of(Op::connect)) co_return *failure;
  connected_ = true;
  co_return rt::Status{};
}

rt::Task<rt::Status> FakePeripheral::discover_services() {
  if (auto failure = failure_of(Op::discover_services)) co_return *failure;
  co_return rt::Status{};
}

rt::Task<rt::Status> FakePeripheral::subscribe(central::Uuid characteristic) {
  if (auto failure = failure_of(Op::subscribe)) co_return *failure;
  // The per-characteristic failure applies after any general one, and a failed subscribe is not
  // added to subscriptions_.
  if (auto it = subscribe_failures_.find(characteristic); it != subscribe_failures_.end()) {
    co_return rt::Error(it->second);
  }
  subscriptions_.push_back(characteristic);
  co_return rt::Status{};
}

rt::Task<rt::Result<central::NotificationStream>> FakePeripheral::notifications() {
  if (auto failure = failure_of(Op::notifications)) co_return *failure;
  if (!stream_rx_) co_return rt::Error("notification stream already taken");
  auto stream = std::move(*stream_rx_);
  // A moved-from optional still holds a value; resetting it makes a second call fail and makes
  // stream_opened() true.
  stream_rx_.reset();
  co_return stream;
}

rt::Task<rt::Status> FakePeripheral::write_with_response(central::Uuid characteristic,
                                                         std::vector<std::uint8_t> value) {
  // Recorded before holding or failing, so writes_ lists every attempt; writes made before the
  // stream is taken are counted separately.
  writes_.push_back({characteristic, value});
  if (stream_rx_) ++writes_before_stream_;
  if (holding_) {
    // A timer set to time_point::max never fires, so the write resumes only when release_writes
    // cancels it through the weak_ptr in held_; use_nothrow keeps the cancellation from throwing.
    auto timer = std::make_shared<rt::asio::steady_timer>(co_await rt::asio::this_coro::executor,
                                                          rt::Clock::time_point::max());
    held_.push_back(timer);
    (void)co_await timer->async_wait(rt::use_nothrow);
  }
  if (auto failure = failure_of(Op::write)) co_return *failure;
  // The first byte is the opcode: writing {0x07} to the fitness machine control point pushes
  // {0x80, 0x07, 0x01}, and empty writes get no answer.
  if (answering_ && !value.empty()) answer(characteristic, value[0]);
  co_return rt::Status{};
}

rt::Task<rt::Result<std::vector<std::uint8_t>>> FakePeripheral::read(central::Uuid characteristic) {
  reads_.push_back(characteristic);
  if (auto failure = failure_of(Op::read)) co_return *failure;
  if (auto it = values_.find(characteristic); it != values_.end()) co_return it->second;
  // Characteristics without a set_value are refused.
  co_return rt::Error("Read not permitted");
}

rt::Task<rt::Result<bool>> FakePeripheral::is_connected() {
  // Counted before the failure check, so failing calls count too.
  ++connection_checks_;
  if (auto failure = failure_of(Op::is_connected)) co_return *failure;
  co_return connected_;
}

rt::Task<rt::Status> FakePeripheral::disconnect() {
  ++disconnects_;
  if (auto failure = failure_of(Op::disconnect)) co_return *failure;
  connected_ = false;
  co_return rt::Status{};
}

}  // namespace test
