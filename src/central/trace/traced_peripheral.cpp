#include "central/trace/traced_peripheral.hpp"

#include <chrono>

#include "runtime/task.hpp"

namespace central::trace {
namespace {

// As much room as the platform's own stream: the forwarder only hands on.
constexpr std::size_t forwarded_capacity = 256;

std::int64_t ms_since(rt::Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(rt::Clock::now() - start).count();
}

nlohmann::json advertisement(const PeripheralProperties& p) {
  nlohmann::json seen{{"address", p.address}};
  if (p.local_name) seen["name"] = *p.local_name;
  if (p.rssi) seen["rssi"] = *p.rssi;
  auto services = nlohmann::json::array();
  for (const auto& uuid : p.services) services.push_back(uuid_text(uuid));
  seen["services"] = std::move(services);
  return seen;
}

// Hands each notification on and records it; ends when either side does.
rt::Task<void> forward(NotificationStream from, rt::QueueSender<Notification> to, RecorderPtr recorder,
                       nlohmann::json about) {
  while (auto notification = co_await from.receive()) {
    auto fields = about;
    fields["uuid"] = uuid_text(notification->characteristic);
    fields["hex"] = hex(notification->value);
    recorder->record("notify", std::move(fields));
    if (!to.receiver_alive()) co_return;
    (void)to.try_send(std::move(*notification));
  }
  if (to.receiver_alive()) recorder->record("stream_end", about);
}

}  // namespace

TracedPeripheral::TracedPeripheral(PeripheralPtr inner, RecorderPtr recorder)
    : inner_(std::move(inner)), recorder_(std::move(recorder)) {}

nlohmann::json TracedPeripheral::about() const {
  nlohmann::json fields = nlohmann::json::object();
  if (address_) fields["address"] = *address_;
  return fields;
}

void TracedPeripheral::record(std::string_view ev, nlohmann::json fields) {
  auto all = about();
  all.update(fields);
  recorder_->record(ev, std::move(all));
}

void TracedPeripheral::record_outcome(std::string_view ev, nlohmann::json fields, const rt::Status& outcome) {
  fields["ok"] = outcome.ok();
  if (!outcome) fields["error"] = outcome.error().chain();
  record(ev, std::move(fields));
}

// Recorded when what the platform tells of the device changed, not on every look.
rt::Task<rt::Result<std::optional<PeripheralProperties>>> TracedPeripheral::properties() {
  auto found = co_await inner_->properties();
  if (!found) {
    record("properties", {{"ok", false}, {"error", found.error().chain()}});
  } else if (*found) {
    address_ = (*found)->address;
    auto seen = advertisement(**found);
    if (!last_seen_ || *last_seen_ != seen) {
      last_seen_ = seen;
      recorder_->record("adv", std::move(seen));
    }
  }
  co_return found;
}

rt::Task<rt::Status> TracedPeripheral::connect() {
  const auto start = rt::Clock::now();
  auto outcome = co_await inner_->connect();
  record_outcome("connect", {{"took_ms", ms_since(start)}}, outcome);
  if (outcome) last_link_ = true;
  co_return outcome;
}

rt::Task<rt::Status> TracedPeripheral::discover_services() {
  auto outcome = co_await inner_->discover_services();
  nlohmann::json fields = nlohmann::json::object();
  if (outcome) {
    auto found = nlohmann::json::array();
    for (const auto& c : inner_->characteristics()) found.push_back(uuid_text(c.uuid));
    fields["characteristics"] = std::move(found);
  }
  record_outcome("discover", std::move(fields), outcome);
  co_return outcome;
}

rt::Task<rt::Status> TracedPeripheral::subscribe(Uuid characteristic) {
  auto outcome = co_await inner_->subscribe(characteristic);
  record_outcome("subscribe", {{"uuid", uuid_text(characteristic)}}, outcome);
  co_return outcome;
}

rt::Task<rt::Result<NotificationStream>> TracedPeripheral::notifications() {
  auto stream = co_await inner_->notifications();
  if (!stream) {
    record_outcome("notifications", nlohmann::json::object(), stream.error());
    co_return stream.error();
  }
  record_outcome("notifications", nlohmann::json::object(), rt::Status{});
  auto [sender, receiver] = rt::make_queue<Notification>(forwarded_capacity);
  rt::detach(co_await rt::asio::this_coro::executor,
             forward(std::move(stream.value()), std::move(sender), recorder_, about()));
  co_return std::move(receiver);
}

rt::Task<rt::Status> TracedPeripheral::write_with_response(Uuid characteristic, std::vector<std::uint8_t> value) {
  nlohmann::json fields{{"uuid", uuid_text(characteristic)}, {"hex", hex(value)}};
  const auto start = rt::Clock::now();
  auto outcome = co_await inner_->write_with_response(characteristic, std::move(value));
  fields["ack_ms"] = ms_since(start);
  record_outcome("write", std::move(fields), outcome);
  co_return outcome;
}

rt::Task<rt::Result<std::vector<std::uint8_t>>> TracedPeripheral::read(Uuid characteristic) {
  auto value = co_await inner_->read(characteristic);
  nlohmann::json fields{{"uuid", uuid_text(characteristic)}};
  if (value) {
    fields["hex"] = hex(value.value());
    record_outcome("read", std::move(fields), rt::Status{});
  } else {
    record_outcome("read", std::move(fields), value.error());
  }
  co_return value;
}

// The bridge asks this every few seconds: recorded when the answer changes.
rt::Task<rt::Result<bool>> TracedPeripheral::is_connected() {
  auto connected = co_await inner_->is_connected();
  if (!connected) {
    record("link", {{"ok", false}, {"error", connected.error().chain()}});
  } else if (connected.value() != last_link_) {
    last_link_ = connected.value();
    record("link", {{"connected", connected.value()}});
  }
  co_return connected;
}

rt::Task<rt::Status> TracedPeripheral::disconnect() {
  auto outcome = co_await inner_->disconnect();
  record_outcome("disconnect", nlohmann::json::object(), outcome);
  last_link_ = false;
  co_return outcome;
}

}  // namespace central::trace
