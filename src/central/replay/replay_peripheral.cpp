#include "central/replay/replay_peripheral.hpp"

#include <algorithm>

#include "central/trace/recorder.hpp"
#include "runtime/log.hpp"
#include "runtime/task.hpp"

namespace central::replay {
namespace {

rt::Error not_connected() { return rt::Error("not connected"); }

}  // namespace

struct ReplayPeripheral::Link {
  Link(const rt::Executor& ex, Episode recorded) : episode(std::move(recorded)), timer(ex) {}

  Episode episode;
  rt::Clock::time_point since = rt::Clock::now();
  bool up = true;
  bool discovered = false;
  HolderStreams streams;
  bool stream_opened = false;
  std::vector<Notification> early;  // due before the bridge opened its stream
  rt::asio::steady_timer timer;
};

ReplayPeripheral::ReplayPeripheral(rt::Executor ex, RecordedDevice device)
    : executor_(std::move(ex)), device_(std::move(device)) {}

ReplayPeripheral::~ReplayPeripheral() = default;

rt::Task<rt::Result<std::optional<PeripheralProperties>>> ReplayPeripheral::properties() {
  co_return std::optional<PeripheralProperties>(device_.properties);
}

rt::Task<rt::Status> ReplayPeripheral::connect() {
  if (link_) co_return rt::Status{};
  if (next_episode_ >= device_.episodes.size()) co_return rt::Error("the recording has no further connection");
  auto episode = device_.episodes[next_episode_++];
  if (episode.connect_error) co_return rt::Error(*episode.connect_error);
  link_ = std::make_shared<Link>(executor_, std::move(episode));
  rt::detach(executor_, play(shared_from_this(), link_));
  co_return rt::Status{};
}

rt::Task<rt::Status> ReplayPeripheral::discover_services() {
  if (!link_) co_return not_connected();
  if (link_->episode.discover_error) co_return rt::Error(*link_->episode.discover_error);
  link_->discovered = true;
  co_return rt::Status{};
}

std::vector<Characteristic> ReplayPeripheral::characteristics() const {
  std::vector<Characteristic> list;
  if (!link_ || !link_->discovered) return list;
  for (const auto& uuid : link_->episode.characteristics) list.push_back({uuid});
  return list;
}

rt::Task<rt::Status> ReplayPeripheral::subscribe(Uuid characteristic) {
  if (!link_) co_return not_connected();
  const auto& errors = link_->episode.subscribe_errors;
  if (auto found = errors.find(characteristic); found != errors.end()) co_return rt::Error(found->second);
  co_return rt::Status{};
}

rt::Task<rt::Result<NotificationStream>> ReplayPeripheral::notifications() {
  if (!link_) co_return not_connected();
  if (link_->episode.notifications_error) co_return rt::Error(*link_->episode.notifications_error);
  auto stream = link_->streams.open(this);
  link_->stream_opened = true;
  for (const auto& notification : std::exchange(link_->early, {})) link_->streams.deliver(notification);
  co_return stream;
}

rt::Task<rt::Status> ReplayPeripheral::write_with_response(Uuid characteristic, std::vector<std::uint8_t> value) {
  if (!link_) co_return not_connected();
  auto link = link_;
  auto& queue = link->episode.exchanges[characteristic];
  if (queue.empty()) {
    rt::log::warn(rt::log::trainer_virtual, "replay diverged: wrote " + trace::hex(value) + ", the recording has none",
                  {{"device", device_.properties.address}, {"uuid", trace::uuid_text(characteristic)}});
    co_return rt::Status{};
  }
  auto exchange = std::move(queue.front());
  queue.pop_front();
  if (exchange.write.value != value) {
    rt::log::warn(rt::log::trainer_virtual,
                  "replay diverged: wrote " + trace::hex(value) + ", the recording has " + trace::hex(exchange.write.value),
                  {{"device", device_.properties.address}, {"uuid", trace::uuid_text(characteristic)}});
  }
  if (exchange.write.ack > std::chrono::milliseconds::zero()) {
    rt::asio::steady_timer wait(executor_, exchange.write.ack);
    (void)co_await wait.async_wait(rt::use_nothrow);
    if (!link->up) co_return not_connected();
  }
  if (exchange.write.error) co_return rt::Error(*exchange.write.error);
  if (!exchange.answers.empty()) rt::detach(executor_, answer(shared_from_this(), link, std::move(exchange.answers)));
  co_return rt::Status{};
}

// A characteristic read more often than recorded gives its last recorded value again.
rt::Task<rt::Result<std::vector<std::uint8_t>>> ReplayPeripheral::read(Uuid characteristic) {
  if (!link_) co_return not_connected();
  auto& queue = link_->episode.reads[characteristic];
  if (queue.empty()) co_return rt::Error("the recording has no read of " + trace::uuid_text(characteristic));
  auto value = queue.front();
  if (queue.size() > 1) queue.pop_front();
  co_return value;
}

rt::Task<rt::Result<bool>> ReplayPeripheral::is_connected() { co_return link_ != nullptr; }

rt::Task<rt::Status> ReplayPeripheral::disconnect() {
  end_link();
  co_return rt::Status{};
}

void ReplayPeripheral::deliver(Link& link, const Notification& notification) {
  if (!link.stream_opened) {
    link.early.push_back(notification);
    return;
  }
  link.streams.deliver(notification);
}

void ReplayPeripheral::end_link() {
  if (!link_) return;
  auto link = std::exchange(link_, nullptr);
  link->up = false;
  link->streams.close_all();
  link->timer.cancel();
}

// The connection's own notifications, and its end, at their offsets.
rt::Task<void> ReplayPeripheral::play(std::shared_ptr<ReplayPeripheral> self, std::shared_ptr<Link> link) {
  for (const auto& timed : link->episode.notifications) {
    if (link->episode.link_lost && timed.at > *link->episode.link_lost) break;
    link->timer.expires_at(link->since + timed.at);
    (void)co_await link->timer.async_wait(rt::use_nothrow);
    if (!link->up) co_return;
    self->deliver(*link, timed.notification);
  }
  if (!link->episode.link_lost) co_return;
  link->timer.expires_at(link->since + *link->episode.link_lost);
  (void)co_await link->timer.async_wait(rt::use_nothrow);
  if (link->up && self->link_ == link) self->end_link();
}

rt::Task<void> ReplayPeripheral::answer(std::shared_ptr<ReplayPeripheral> self, std::shared_ptr<Link> link,
                                        std::vector<TimedNotification> answers) {
  const auto written = rt::Clock::now();
  rt::asio::steady_timer timer(self->executor_);
  for (const auto& timed : answers) {
    timer.expires_at(written + timed.at);
    (void)co_await timer.async_wait(rt::use_nothrow);
    if (!link->up) co_return;
    self->deliver(*link, timed.notification);
  }
}

}  // namespace central::replay
