#include "central/winrt/winrt_link.hpp"

#include <algorithm>

#include "central/winrt/on_loop.hpp"
#include "central/winrt/outcome_text.hpp"
#include "central/winrt/winrt_client.hpp"
#include "runtime/duration_text.hpp"
#include "runtime/log.hpp"

namespace central::winrt {
namespace {

rt::Error not_connected() { return rt::Error("not connected"); }

rt::Error not_found(const Uuid& characteristic) {
  return rt::Error("characteristic " + characteristic.to_string() + " not found");
}

// The outcome of a GATT call: its failure, or the status in words.
rt::Status gatt_outcome(const rt::Result<GattStatus>& reply) {
  if (!reply) return reply.error();
  if (auto problem = gatt_problem(*reply)) return *problem;
  return {};
}

// The services the bridge reads (a Wahoo trainer's control sits in Cycling
// Power). Any other a device offers is left alone: Windows refuses some to
// every program (HID over GATT answers AccessDenied), and asking costs time.
bool used_by_the_bridge(const Uuid& service) {
  static constexpr Uuid used[] = {uuids::fitness_machine_service, uuids::cycling_power_service,
                                  uuids::cycling_speed_cadence_service, uuids::heart_rate_service};
  return std::find(std::begin(used), std::end(used), service) != std::end(used);
}

// A service Windows will not let this program use, or that did not answer,
// is passed over: the others may still be all the bridge needs.
bool passed_over(const GattStatus& status) {
  return status.code == GattStatus::Code::access_denied || status.code == GattStatus::Code::unreachable;
}

void close_late_device(rt::Result<DevicePtr>& reply) {
  if (reply && *reply) (*reply)->close();
}

void close_late_services(rt::Result<ServicesReply>& reply) {
  if (!reply) return;
  for (auto& service : reply->services) service->close();
}

}  // namespace

struct WinrtLink::Opened {
  DevicePtr device;
  RegistrationPtr connection_changed;
  std::vector<ServicePtr> services;
  SessionPtr session;
  RegistrationPtr session_changed;
  bool up = false;  // services listed: Windows has connected
  int connected_events = 0;  // status changes read as "connected"
  bool discovered = false;
  std::vector<CharacteristicPtr> characteristics;
  std::map<Uuid, RegistrationPtr> subscriptions;

  // Handlers first, so nothing calls back into what is being closed.
  void close() {
    subscriptions.clear();
    connection_changed.reset();
    session_changed.reset();
    characteristics.clear();
    for (auto& service : services) service->close();
    services.clear();
    if (session) session->close();
    session.reset();
    if (device) device->close();
    device.reset();
  }
};

WinrtLink::WinrtLink(std::shared_ptr<WinrtClient> client, std::uint64_t address)
    : client_(std::move(client)), address_(address) {}

WinrtLink::~WinrtLink() { close(); }

bool WinrtLink::up() const { return opened_ && opened_->up; }

void WinrtLink::leave() {
  if (users_ > 0) --users_;
  if (users_ == 0) close();
}

void WinrtLink::close() {
  ++generation_;
  streams_.close_all();
  if (!opened_) return;
  opened_->close();
  opened_.reset();
}

rt::Task<rt::Status> WinrtLink::open() {
  auto guard = co_await setting_up_.lock();
  if (up()) co_return rt::Status{};
  close();  // what a lost or failed opening left
  opened_ = std::make_unique<Opened>();
  const auto generation = generation_;
  auto opened = co_await open_device(generation);
  if (opened) opened = co_await open_services(generation);
  if (!opened && generation_ == generation) close();
  co_return opened;
}

rt::Task<rt::Result<DevicePtr>> WinrtLink::device_at_address(rt::Clock::time_point deadline) {
  PendingReply<rt::Result<DevicePtr>> pending(client_->executor(), close_late_device);
  // The type from the latest advertisement, so that a second question after a
  // fresh listen asks with what was heard then.
  client_->windows().device_from_address(address_, client_->address_type(address_), pending.callback());
  auto reply = co_await pending.wait(deadline);
  if (!reply) co_return rt::Error("no answer from the device within " + rt::duration_text(client_->timing().connect));
  co_return std::move(*reply);
}

// Windows answers null for a device it has neither paired nor heard lately
// (a trainer that was connected does not advertise): one fresh listen for
// it, then one more question.
rt::Task<rt::Status> WinrtLink::open_device(std::uint64_t generation) {
  const auto deadline = rt::Clock::now() + client_->timing().connect;
  auto reply = co_await device_at_address(deadline);
  if (reply && !*reply && still(generation)) {
    const bool heard = co_await client_->hear_again(address_, deadline);
    if (heard && still(generation)) reply = co_await device_at_address(deadline);
  }
  if (!reply) co_return reply.error();
  auto device = std::move(*reply);
  if (!still(generation)) {
    if (device) device->close();
    co_return not_connected();
  }
  if (!device) co_return rt::Error("device '" + address_text(address_) + "' not found");
  opened_->device = device;
  auto changed = device->on_connection_changed(
      on_loop(client_->executor(), weak_from_this(),
              [generation](WinrtLink& link, bool connected) { link.on_connection_changed(generation, connected); }));
  if (!changed) co_return changed.error();
  opened_->connection_changed = std::move(*changed);
  co_return rt::Status{};
}

rt::Task<rt::Status> WinrtLink::open_services(std::uint64_t generation) {
  const auto limit = client_->timing().connect;
  PendingReply<rt::Result<ServicesReply>> pending(client_->executor(), close_late_services);
  opened_->device->services_uncached(pending.callback());
  auto reply = co_await pending.wait(rt::Clock::now() + limit);
  if (!reply) co_return rt::Error("no answer from the device within " + rt::duration_text(limit));
  if (!*reply) co_return reply->error();
  auto services = std::move((*reply)->services);
  if (!still(generation)) {
    for (auto& service : services) service->close();
    co_return not_connected();
  }
  opened_->services = std::move(services);
  if (auto problem = gatt_problem((*reply)->status)) co_return *problem;
  if (!opened_->device->connected()) co_return rt::Error("device unreachable");
  keep_session(generation);
  opened_->up = true;
  rt::log::debug(rt::log::trainer_ble, "windows link up", {{"device", address_text(address_)}});
  co_return rt::Status{};
}

// Without a session (Windows gives none) the link is only as kept as Windows
// keeps it by itself: the bridge still sees its loss by the device's events.
void WinrtLink::keep_session(std::uint64_t generation) {
  if (opened_->services.empty()) return;
  auto session = opened_->services.front()->session();
  if (!session) return;
  opened_->session = session;
  if (auto kept = session->maintain_connection(); !kept) {
    rt::log::debug(rt::log::trainer_ble, "windows will not maintain the connection: " + kept.error().chain(),
                   {{"device", address_text(address_)}});
  }
  auto changed = session->on_status_changed(
      on_loop(client_->executor(), weak_from_this(),
              [generation](WinrtLink& link, bool active) { link.on_session_changed(generation, active); }));
  if (changed) opened_->session_changed = std::move(*changed);
}

rt::Task<rt::Status> WinrtLink::discover() {
  auto guard = co_await setting_up_.lock();
  if (!up()) co_return not_connected();
  if (opened_->discovered) co_return rt::Status{};
  const auto generation = generation_;
  const auto limit = client_->timing().call;
  std::vector<CharacteristicPtr> found;
  std::optional<rt::Error> first_passed_over;
  const auto services = opened_->services;  // the link may close meanwhile
  for (const auto& service : services) {
    if (!used_by_the_bridge(service->uuid())) continue;
    PendingReply<rt::Result<CharacteristicsReply>> pending(client_->executor());
    service->characteristics_uncached(pending.callback());
    auto reply = co_await pending.wait(rt::Clock::now() + limit);
    if (!still(generation)) co_return not_connected();
    if (!reply) co_return rt::Error("service discovery timed out");
    if (!*reply) co_return reply->error();
    if (auto problem = gatt_problem((*reply)->status)) {
      if (!passed_over((*reply)->status)) co_return *problem;
      rt::log::debug(rt::log::trainer_ble, "windows service passed over: " + problem->chain(),
                     {{"device", address_text(address_)}, {"service", service->uuid().to_string()}});
      if (!first_passed_over) first_passed_over = *problem;
      continue;
    }
    for (auto& characteristic : (*reply)->characteristics) found.push_back(std::move(characteristic));
  }
  // Nothing usable: the refusal is the answer.
  if (found.empty() && first_passed_over) co_return *first_passed_over;
  opened_->characteristics = std::move(found);
  opened_->discovered = true;
  co_return rt::Status{};
}

std::vector<Uuid> WinrtLink::characteristics() const {
  std::vector<Uuid> uuids;
  if (!opened_) return uuids;
  for (const auto& characteristic : opened_->characteristics) uuids.push_back(characteristic->uuid());
  return uuids;
}

CharacteristicPtr WinrtLink::find(const Uuid& characteristic) const {
  if (!opened_) return nullptr;
  const auto& list = opened_->characteristics;
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& c) { return c->uuid() == characteristic; });
  return it == list.end() ? nullptr : *it;
}

rt::Task<rt::Status> WinrtLink::subscribe(const Uuid& characteristic) {
  auto guard = co_await setting_up_.lock();
  if (!up()) co_return not_connected();
  if (opened_->subscriptions.contains(characteristic)) co_return rt::Status{};
  co_return co_await subscribe_up(characteristic);
}

// The handler is registered before the descriptor is written, so the first
// value after it is not lost; it delivers only while the subscription stands.
rt::Task<rt::Status> WinrtLink::subscribe_up(const Uuid& uuid) {
  auto characteristic = find(uuid);
  if (!characteristic) co_return not_found(uuid);
  if (!characteristic->can_notify() && !characteristic->can_indicate()) {
    co_return rt::Error("characteristic " + uuid.to_string() + " neither notifies nor indicates");
  }
  const auto generation = generation_;
  auto registered = characteristic->on_value_changed(
      on_loop(client_->executor(), weak_from_this(),
              [generation, uuid](WinrtLink& link, Bytes value) { link.on_value(generation, uuid, std::move(value)); }));
  if (!registered) co_return registered.error();
  opened_->subscriptions.emplace(uuid, std::move(*registered));
  const auto value = characteristic->can_notify() ? Cccd::notify : Cccd::indicate;
  PendingReply<rt::Result<GattStatus>> pending(client_->executor());
  characteristic->write_cccd(value, pending.callback());
  auto reply = co_await pending.wait(rt::Clock::now() + client_->timing().call);
  if (!still(generation)) co_return not_connected();
  auto outcome = reply ? gatt_outcome(*reply) : rt::Status(rt::Error("subscription timed out"));
  if (!outcome) opened_->subscriptions.erase(uuid);
  co_return outcome;
}

rt::Result<CharacteristicPtr> WinrtLink::reachable(const Uuid& uuid) const {
  if (!up()) return not_connected();
  auto characteristic = find(uuid);
  if (!characteristic) return not_found(uuid);
  return characteristic;
}

rt::Task<rt::Status> WinrtLink::write(const Uuid& uuid, Bytes value) {
  auto characteristic = reachable(uuid);
  if (!characteristic) co_return characteristic.error();
  const auto generation = generation_;
  PendingReply<rt::Result<GattStatus>> pending(client_->executor());
  (*characteristic)->write_with_response(std::move(value), pending.callback());
  auto reply = co_await pending.wait(rt::Clock::now() + client_->timing().write);
  if (!reply) co_return rt::Error("write timed out");
  if (!still(generation)) co_return not_connected();
  co_return gatt_outcome(*reply);
}

rt::Task<rt::Result<Bytes>> WinrtLink::read(const Uuid& uuid) {
  auto characteristic = reachable(uuid);
  if (!characteristic) co_return characteristic.error();
  const auto generation = generation_;
  PendingReply<rt::Result<ReadReply>> pending(client_->executor());
  (*characteristic)->read_uncached(pending.callback());
  auto reply = co_await pending.wait(rt::Clock::now() + client_->timing().call);
  if (!reply) co_return rt::Error("read timed out");
  if (!still(generation)) co_return not_connected();
  if (!*reply) co_return reply->error();
  if (auto problem = gatt_problem((*reply)->status)) co_return *problem;
  co_return std::move((*reply)->value);
}

// A loss that Windows follows at once with a reconnection is a loss still:
// the subscriptions did not survive it. The handler reads the status only
// when it runs, so such a loss may read "connected"; a link connects once
// per opening, and a second "connected" means it was lost in between.
void WinrtLink::on_connection_changed(std::uint64_t generation, bool connected) {
  if (!still(generation)) return;
  if (connected) ++opened_->connected_events;
  if (!opened_->up || (connected && opened_->connected_events < 2)) return;
  lost();
}

// The session's event says what it was raised for: a closed session is a lost link.
void WinrtLink::on_session_changed(std::uint64_t generation, bool active) {
  if (!still(generation) || !opened_->up || active) return;
  lost();
}

void WinrtLink::lost() {
  ++links_lost_;
  rt::log::debug(rt::log::trainer_ble, "windows link lost", {{"device", address_text(address_)}});
  close();
}

void WinrtLink::on_value(std::uint64_t generation, const Uuid& characteristic, Bytes value) {
  if (!still(generation) || !opened_->subscriptions.contains(characteristic)) return;
  streams_.deliver(Notification{characteristic, std::move(value)});
}

}  // namespace central::winrt
