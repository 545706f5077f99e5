#include "central/winrt/winrt_client.hpp"

#include <algorithm>

#include "central/winrt/on_loop.hpp"
#include "central/winrt/winrt_link.hpp"
#include "runtime/duration_text.hpp"
#include "runtime/log.hpp"

namespace central::winrt {

WinrtClient::WinrtClient(rt::Executor ex, std::shared_ptr<WindowsBluetooth> windows, WinrtTiming timing)
    : executor_(std::move(ex)), windows_(std::move(windows)), timing_(timing), sightings_(timing.forget_after) {}

WinrtClient::~WinrtClient() { stop_watcher(); }

rt::Task<rt::Result<RadioState>> WinrtClient::radio_state() {
  PendingReply<rt::Result<RadioState>> pending(executor_);
  windows_->radio_state(pending.callback());
  auto reply = co_await pending.wait(rt::Clock::now() + timing_.call);
  if (!reply) co_return rt::Error("Windows Bluetooth did not answer within " + rt::duration_text(timing_.call));
  co_return std::move(*reply);
}

rt::Status WinrtClient::start_watching() {
  scan_failure_.reset();
  auto started = start_watcher();
  scanning_ = static_cast<bool>(started);
  return started;
}

void WinrtClient::stop_watching() {
  scanning_ = false;
  if (listeners_ == 0) stop_watcher();
}

rt::Task<bool> WinrtClient::hear_again(std::uint64_t address, rt::Clock::time_point deadline) {
  const auto since = rt::Clock::now();
  if (!start_watcher()) co_return false;
  ++listeners_;
  rt::asio::steady_timer poll(executor_);
  bool heard = false;
  while (!heard && rt::Clock::now() < deadline) {
    poll.expires_after(std::min<rt::Clock::duration>(std::chrono::milliseconds(100), deadline - rt::Clock::now()));
    co_await poll.async_wait(rt::use_nothrow);
    const auto last = sightings_.last_heard(address);
    heard = last && *last >= since;
  }
  --listeners_;
  if (!scanning_ && listeners_ == 0) stop_watcher();
  co_return heard;
}

// A watcher's events carry its generation: what an earlier watcher raised
// while it was being removed must not touch the one running now.
rt::Status WinrtClient::start_watcher() {
  if (watcher_) return {};
  const auto generation = ++watcher_generation_;
  std::weak_ptr<WinrtClient> weak = weak_from_this();
  auto heard = on_loop(executor_, weak, [generation](WinrtClient& self, Advertisement ad) {
    if (generation == self.watcher_generation_) self.on_advertisement(ad);
  });
  auto stopped = on_loop(executor_, weak, [generation](WinrtClient& self, std::optional<rt::Error> why) {
    self.on_watcher_stopped(generation, why);
  });
  auto watcher = windows_->start_watcher(heard, stopped);
  if (!watcher) return watcher.error();
  watcher_ = std::move(*watcher);
  return {};
}

void WinrtClient::stop_watcher() {
  ++watcher_generation_;
  if (!watcher_) return;
  watcher_->stop();
  watcher_.reset();
}

// A watcher Windows stopped (the radio went off) is gone: the next scan starts a new one.
void WinrtClient::on_watcher_stopped(std::uint64_t generation, const std::optional<rt::Error>& why) {
  if (generation != watcher_generation_) return;
  ++watcher_generation_;
  watcher_.reset();
  if (!why) return;
  rt::log::warn(rt::log::trainer_ble, "bluetooth scan stopped: " + why->chain());
  scan_failure_ = *why;
}

void WinrtClient::on_advertisement(const Advertisement& advertisement) {
  const auto now = rt::Clock::now();
  sightings_.heard(advertisement, now);
  sightings_.forget_unheard(now, [this](std::uint64_t address) { return in_use(address); });
}

bool WinrtClient::in_use(std::uint64_t address) const {
  auto it = links_.find(address);
  if (it == links_.end()) return false;
  auto link = it->second.lock();
  return link && link->users() > 0;
}

std::vector<std::uint64_t> WinrtClient::devices_around() {
  auto around = sightings_.around(rt::Clock::now());
  for (const auto& [address, weak] : links_) {
    auto link = weak.lock();
    if (!link || !link->up() || std::find(around.begin(), around.end(), address) != around.end()) continue;
    around.push_back(address);
  }
  return around;
}

std::shared_ptr<WinrtLink> WinrtClient::link(std::uint64_t address) {
  std::erase_if(links_, [](const auto& entry) { return entry.second.expired(); });
  if (auto it = links_.find(address); it != links_.end()) return it->second.lock();
  auto created = std::make_shared<WinrtLink>(shared_from_this(), address);
  links_.emplace(address, created);
  return created;
}

}  // namespace central::winrt
