#include "central/virtual/virtual_peripheral.hpp"

#include <algorithm>
#include <set>

#include "runtime/limits.hpp"
#include "runtime/log.hpp"
#include "runtime/task.hpp"
#include "runtime/text.hpp"

namespace central::virt {
namespace {

// A real platform buffers only so much for a slow reader; beyond this the
// oldest unread notifications would be lost, here the newest are.
constexpr std::size_t stream_capacity = rt::limits::notifications_waiting;


rt::Error not_connected() { return rt::Error("not connected"); }

}  // namespace

struct VirtualPeripheral::Link {
  explicit Link(const rt::Executor& ex) : measure_timer(ex), drop_timer(ex), action_timer(ex) {}

  LinkAge age() const { return rt::Clock::now() - since; }

  rt::Clock::time_point since = rt::Clock::now();
  bool up = true;
  std::vector<rt::QueueSender<Notification>> streams;
  std::set<Uuid> subscribed;
  rt::asio::steady_timer measure_timer;
  rt::asio::steady_timer drop_timer;
  rt::asio::steady_timer action_timer;  // the model's next action; cut short to plan it again
  std::set<Uuid> writing;        // characteristics with a write not yet acknowledged
  bool answer_owed = false;      // the control point has not answered its last write yet
  std::optional<ChaosFault> next_write_fault;  // chaos: a failed write or a late answer, for the next request
  std::vector<std::weak_ptr<rt::asio::steady_timer>> waits;  // cut short when the link goes
};

VirtualPeripheral::VirtualPeripheral(rt::Executor ex, DeviceDescription description, ModelPtr model,
                                     rt::Clock::time_point world_start)
    : executor_(std::move(ex)),
      description_(std::move(description)),
      model_(std::move(model)),
      exposed_(description_.characteristics.value_or(model_->characteristics())),
      world_start_(world_start) {}

VirtualPeripheral::~VirtualPeripheral() = default;

rt::Task<rt::Result<std::optional<PeripheralProperties>>> VirtualPeripheral::properties() {
  if (description_.faults.properties) co_return rt::Error(*description_.faults.properties);
  if (!description_.has_properties) co_return std::optional<PeripheralProperties>{};
  co_return std::optional<PeripheralProperties>(
      PeripheralProperties{description_.address, description_.name, description_.rssi, description_.services});
}

rt::Task<rt::Status> VirtualPeripheral::connect() {
  rt::log::debug(rt::log::trainer_virtual, "virtual connect", {{"device", description_.address}});
  if (description_.faults.connect) co_return rt::Error(*description_.faults.connect);
  if (link_) co_return rt::Status{};
  link_ = std::make_shared<Link>(executor_);
  rt::detach(executor_, send_measurements(shared_from_this(), link_));
  if (description_.drop_after) rt::detach(executor_, drop_later(shared_from_this(), link_));
  rt::detach(executor_, act_when_due(shared_from_this(), link_));
  if (description_.chaos) rt::detach(executor_, suffer_chaos(shared_from_this(), link_));
  co_return rt::Status{};
}

rt::Task<rt::Status> VirtualPeripheral::discover_services() {
  if (!link_) co_return not_connected();
  if (description_.faults.discover) co_return rt::Error(*description_.faults.discover);
  discovered_ = true;
  co_return rt::Status{};
}

std::vector<Characteristic> VirtualPeripheral::characteristics() const {
  if (!discovered_) return {};
  std::vector<Characteristic> list;
  for (const auto& uuid : exposed_) list.push_back({uuid});
  return list;
}

bool VirtualPeripheral::exposes(const Uuid& characteristic) const {
  return discovered_ && std::find(exposed_.begin(), exposed_.end(), characteristic) != exposed_.end();
}

rt::Task<rt::Status> VirtualPeripheral::subscribe(Uuid characteristic) {
  if (!link_) co_return not_connected();
  if (!exposes(characteristic)) co_return rt::Error("characteristic " + characteristic.to_string() + " not found");
  if (auto fault = description_.faults.subscribe.find(characteristic); fault != description_.faults.subscribe.end()) {
    co_return rt::Error(fault->second);
  }
  link_->subscribed.insert(characteristic);
  co_return rt::Status{};
}

rt::Task<rt::Result<NotificationStream>> VirtualPeripheral::notifications() {
  if (!link_) co_return not_connected();
  if (description_.faults.notifications) co_return rt::Error(*description_.faults.notifications);
  auto [sender, receiver] = rt::make_queue<Notification>(stream_capacity);
  link_->streams.push_back(std::move(sender));
  co_return std::move(receiver);
}

// Writes are acknowledged one at a time per characteristic, as BlueZ sends
// them: a second write while one is unacknowledged fails at once.
rt::Task<rt::Status> VirtualPeripheral::write_with_response(Uuid characteristic, std::vector<std::uint8_t> value) {
  if (!link_) co_return not_connected();
  if (!exposes(characteristic)) co_return rt::Error("characteristic " + characteristic.to_string() + " not found");
  auto link = link_;
  if (link->writing.contains(characteristic)) co_return rt::Error("operation already in progress");
  if (description_.write_latency > std::chrono::milliseconds::zero()) {
    link->writing.insert(characteristic);
    const bool still_up = co_await wait_on(link, description_.write_latency);
    link->writing.erase(characteristic);
    if (!still_up) co_return not_connected();
  }
  const std::initializer_list<rt::log::Field> fields{
      {"device", description_.address}, {"uuid", characteristic.to_string()}, {"value", rt::byte_list(value)}};
  auto refused = refusal(*link, characteristic);
  if (!refused) refused = write_failure(*link, characteristic, value);
  if (refused) {
    rt::log::debug(rt::log::trainer_virtual, "virtual write refused: " + *refused, fields);
    co_return rt::Error(*refused);
  }
  rt::log::debug(rt::log::trainer_virtual, "virtual write", fields);
  if (description_.faults.write) co_return rt::Error(*description_.faults.write);
  // The answer is queued only once the write has been taken, as a device
  // acknowledges a write before it indicates the outcome.
  auto answers = model_->on_write(characteristic, value, link->age());
  link->action_timer.cancel();  // the write may have changed what the model does next
  const auto delay = is_control_point(characteristic) ? answer_delay(*link) : std::chrono::milliseconds::zero();
  const auto& late_opcodes = description_.late_answer_opcodes;
  const bool late = is_control_point(characteristic) && !value.empty() &&
                    std::find(late_opcodes.begin(), late_opcodes.end(), value[0]) != late_opcodes.end();
  if (late && !answers.empty()) {
    // Answered late, but the control point stays free: answers keep the order of their writes.
    rt::detach(executor_, answer_later(shared_from_this(), link, std::move(answers), description_.late_answer, false));
  } else if (delay > std::chrono::milliseconds::zero() && !answers.empty()) {
    link->answer_owed = true;
    rt::detach(executor_, answer_later(shared_from_this(), link, std::move(answers), delay, true));
  } else {
    for (const auto& answer : answers) deliver(*link, answer);
  }
  co_return rt::Status{};
}

rt::Task<rt::Result<std::vector<std::uint8_t>>> VirtualPeripheral::read(Uuid characteristic) {
  if (!link_) co_return not_connected();
  if (!exposes(characteristic)) co_return rt::Error("characteristic " + characteristic.to_string() + " not found");
  auto value = model_->read(characteristic);
  if (!value) co_return rt::Error("read not permitted");
  co_return std::move(*value);
}

bool VirtualPeripheral::is_control_point(const Uuid& characteristic) const {
  const auto control_point = model_->control_point();
  return control_point && control_point->uuid == characteristic;
}

// What the trainer answers at the ATT level instead of taking a control-point write.
std::optional<std::string> VirtualPeripheral::refusal(const Link& link, const Uuid& characteristic) const {
  if (!is_control_point(characteristic)) return std::nullopt;
  if (link.answer_owed) return "procedure already in progress";
  if (model_->control_point()->needs_indications && !link.subscribed.contains(characteristic)) {
    return "indications not enabled";
  }
  return std::nullopt;
}

// A control-point write that fails as the world file or chaos says, though the trainer could take it.
std::optional<std::string> VirtualPeripheral::write_failure(Link& link, const Uuid& characteristic,
                                                            const std::vector<std::uint8_t>& value) {
  if (!is_control_point(characteristic) || value.empty()) return std::nullopt;
  const auto& per_opcode = description_.faults.control_point;
  if (const auto fault = per_opcode.find(value[0]); fault != per_opcode.end()) return fault->second;
  if (link.next_write_fault && link.next_write_fault->choice.kind == ChaosKind::write_error) {
    link.next_write_fault.reset();
    return "ATT error: 0x03";  // "write not permitted", as a trainer busy with something else answers
  }
  return std::nullopt;
}

// How long after taking a control-point write the trainer answers it.
std::chrono::milliseconds VirtualPeripheral::answer_delay(Link& link) {
  auto delay = description_.response_latency;
  if (link.next_write_fault && link.next_write_fault->choice.kind == ChaosKind::late_answer) {
    delay = std::max(delay, link.next_write_fault->delay);
    link.next_write_fault.reset();
  }
  return delay;
}

rt::Task<bool> VirtualPeripheral::wait_on(std::shared_ptr<Link> link, std::chrono::milliseconds delay) {
  auto timer = std::make_shared<rt::asio::steady_timer>(co_await rt::asio::this_coro::executor, delay);
  std::erase_if(link->waits, [](const auto& wait) { return wait.expired(); });
  link->waits.push_back(timer);
  (void)co_await timer->async_wait(rt::use_nothrow);
  co_return link->up;
}

rt::Task<void> VirtualPeripheral::answer_later(std::shared_ptr<VirtualPeripheral> self, std::shared_ptr<Link> link,
                                               std::vector<Notification> answers, std::chrono::milliseconds delay,
                                               bool owed) {
  if (!co_await wait_on(link, delay)) co_return;
  if (owed) link->answer_owed = false;
  for (const auto& answer : answers) self->deliver(*link, answer);
}

rt::Task<rt::Result<bool>> VirtualPeripheral::is_connected() { co_return link_ != nullptr; }

rt::Task<rt::Status> VirtualPeripheral::disconnect() {
  rt::log::debug(rt::log::trainer_virtual, "virtual disconnect", {{"device", description_.address}});
  end_link();
  co_return rt::Status{};
}

void VirtualPeripheral::deliver(Link& link, const Notification& notification) {
  if (!link.subscribed.contains(notification.characteristic)) return;
  if (description_.silent_after && rt::Clock::now() - link.since >= *description_.silent_after) return;
  std::erase_if(link.streams, [](const auto& stream) { return !stream.receiver_alive(); });
  for (auto& stream : link.streams) stream.try_send(notification);
}

// Dropping the senders ends every stream handed out on this link.
void VirtualPeripheral::end_link() {
  if (!link_) return;
  auto link = std::exchange(link_, nullptr);
  link->up = false;
  link->streams.clear();
  link->measure_timer.cancel();
  link->drop_timer.cancel();
  link->action_timer.cancel();
  for (const auto& wait : link->waits) {
    if (auto timer = wait.lock()) timer->cancel();
  }
  model_->on_disconnect();
}

rt::Task<void> VirtualPeripheral::send_measurements(std::shared_ptr<VirtualPeripheral> self,
                                                    std::shared_ptr<Link> link) {
  auto next = rt::Clock::now();
  for (;;) {
    next += self->model_->period();
    link->measure_timer.expires_at(next);
    auto [ec] = co_await link->measure_timer.async_wait(rt::use_nothrow);
    if (ec || !link->up) co_return;
    for (const auto& n : self->model_->measure(rt::Clock::now() - self->world_start_)) self->deliver(*link, n);
  }
}

rt::Task<void> VirtualPeripheral::drop_later(std::shared_ptr<VirtualPeripheral> self, std::shared_ptr<Link> link) {
  link->drop_timer.expires_after(*self->description_.drop_after);
  auto [ec] = co_await link->drop_timer.async_wait(rt::use_nothrow);
  if (ec || !link->up) co_return;
  rt::log::debug(rt::log::trainer_virtual, "virtual link dropped", {{"device", self->description_.address}});
  self->end_link();
}

rt::Task<void> VirtualPeripheral::act_when_due(std::shared_ptr<VirtualPeripheral> self, std::shared_ptr<Link> link) {
  for (;;) {
    const auto next = self->model_->next_action();
    link->action_timer.expires_at(next ? link->since + *next : rt::Clock::time_point::max());
    auto [ec] = co_await link->action_timer.async_wait(rt::use_nothrow);
    if (!link->up) co_return;
    if (ec) continue;  // planned again after a write
    for (const auto& action : self->model_->act(link->age())) {
      rt::log::debug(rt::log::trainer_virtual, "virtual action: " + action.what,
                     {{"device", self->description_.address}});
      for (const auto& n : action.sent) self->deliver(*link, n);
    }
  }
}

// The schedule is drawn afresh on every link, so the seed gives every link the same faults.
rt::Task<void> VirtualPeripheral::suffer_chaos(std::shared_ptr<VirtualPeripheral> self, std::shared_ptr<Link> link) {
  auto choices = self->model_->chaos_choices();
  choices.push_back({ChaosKind::write_error});
  choices.push_back({ChaosKind::late_answer});
  ChaosSchedule schedule(*self->description_.chaos, std::move(choices));
  while (const auto fault = schedule.next()) {
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(fault->at - link->age());
    if (!co_await wait_on(link, std::max(wait, std::chrono::milliseconds::zero()))) co_return;
    self->suffer(*link, *fault);
  }
}

void VirtualPeripheral::suffer(Link& link, const ChaosFault& fault) {
  rt::log::debug(rt::log::trainer_virtual, "virtual chaos: " + describe(fault), {{"device", description_.address}});
  const auto kind = fault.choice.kind;
  if (kind == ChaosKind::write_error || kind == ChaosKind::late_answer) {
    link.next_write_fault = fault;
    return;
  }
  for (const auto& action : model_->suffer(fault, link.age())) {
    rt::log::debug(rt::log::trainer_virtual, "virtual action: " + action.what, {{"device", description_.address}});
    for (const auto& n : action.sent) deliver(link, n);
  }
  link.action_timer.cancel();  // what the model does next may have changed
}

}  // namespace central::virt
