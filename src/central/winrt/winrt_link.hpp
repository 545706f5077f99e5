#pragma once
// One device's link, shared by every handle on the device (the trainer and a
// sensor task may use the same device at once): the Windows device object,
// its services and characteristics, the subscriptions and the notification
// streams handed out on it. Windows keeps a link up while any reference to
// the device or its services lives, so the link closes every object it holds
// when the last handle lets go, and when Windows reports the link lost: a
// handle that connects again starts afresh. While open, Windows is asked
// through the device's GattSession to maintain the connection.
//
// Replies and events that Windows delivers for an object the link has since
// closed are dropped: each opening of the link is a generation of its own.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "central/central.hpp"
#include "central/holder_streams.hpp"
#include "central/winrt/windows_bluetooth.hpp"
#include "runtime/async_mutex.hpp"

namespace central::winrt {

class WinrtClient;

class WinrtLink : public std::enable_shared_from_this<WinrtLink> {
 public:
  WinrtLink(std::shared_ptr<WinrtClient> client, std::uint64_t address);
  ~WinrtLink();
  WinrtLink(const WinrtLink&) = delete;
  WinrtLink& operator=(const WinrtLink&) = delete;

  std::uint64_t address() const { return address_; }

  void join() { ++users_; }
  void leave();  // the last to leave closes the link
  std::size_t users() const { return users_; }

  // Open and connected.
  bool up() const;
  std::uint64_t links_lost() const { return links_lost_; }

  // The device from its address and the address type it advertised (heard
  // afresh and asked once more when Windows does not know it), then its
  // services uncached, which makes Windows connect. Nothing to do when the
  // link is up.
  rt::Task<rt::Status> open();
  // The characteristics of every service, uncached, once per opening.
  rt::Task<rt::Status> discover();
  std::vector<Uuid> characteristics() const;
  // Notifications if the characteristic offers them, else indications;
  // nothing to do when subscribed on this link already.
  rt::Task<rt::Status> subscribe(const Uuid& characteristic);
  rt::Task<rt::Status> write(const Uuid& characteristic, Bytes value);
  // The value as the device holds it now, never Windows' cached copy.
  rt::Task<rt::Result<Bytes>> read(const Uuid& characteristic);

  NotificationStream open_stream(const void* holder) { return streams_.open(holder); }
  void close_streams(const void* holder) { streams_.close(holder); }

  // Every object closed, every stream ended.
  void close();

 private:
  struct Opened;

  rt::Task<rt::Status> open_device(std::uint64_t generation);
  rt::Task<rt::Result<DevicePtr>> device_at_address(rt::Clock::time_point deadline);
  rt::Task<rt::Status> open_services(std::uint64_t generation);
  rt::Task<rt::Status> subscribe_up(const Uuid& characteristic);
  CharacteristicPtr find(const Uuid& characteristic) const;
  // The characteristic to exchange a value with, while the link is up.
  rt::Result<CharacteristicPtr> reachable(const Uuid& characteristic) const;
  bool still(std::uint64_t generation) const { return generation_ == generation && opened_; }
  void keep_session(std::uint64_t generation);
  void on_connection_changed(std::uint64_t generation, bool connected);
  void on_session_changed(std::uint64_t generation, bool active);
  void lost();
  void on_value(std::uint64_t generation, const Uuid& characteristic, Bytes value);

  std::shared_ptr<WinrtClient> client_;
  std::uint64_t address_;
  std::size_t users_ = 0;
  std::uint64_t generation_ = 0;
  std::uint64_t links_lost_ = 0;
  std::unique_ptr<Opened> opened_;
  rt::AsyncMutex setting_up_;  // one opening, discovery or subscription at a time
  HolderStreams streams_;
};

}  // namespace central::winrt
