#pragma once
// The backend's shared side of Windows Bluetooth, on the event loop: the
// Windows API, the advertisement watcher and what it heard, and the links of
// the devices in use (one per address, shared by every handle on it).

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "central/central.hpp"
#include "central/winrt/sightings.hpp"
#include "central/winrt/windows_bluetooth.hpp"
#include "runtime/asio.hpp"

namespace central::winrt {

class WinrtLink;

// How long Windows is given; tests shorten them.
struct WinrtTiming {
  std::chrono::milliseconds call{25'000};  // the radio, discovery, subscriptions
  // From the device's address until Windows has connected and listed its services.
  std::chrono::milliseconds connect{30'000};
  std::chrono::milliseconds write{25'000};
  std::chrono::milliseconds forget_after{30'000};  // a device not heard for this long is not offered
};

class WinrtClient : public std::enable_shared_from_this<WinrtClient> {
 public:
  WinrtClient(rt::Executor ex, std::shared_ptr<WindowsBluetooth> windows, WinrtTiming timing);
  ~WinrtClient();
  WinrtClient(const WinrtClient&) = delete;
  WinrtClient& operator=(const WinrtClient&) = delete;

  const rt::Executor& executor() const { return executor_; }
  WindowsBluetooth& windows() { return *windows_; }
  const WinrtTiming& timing() const { return timing_; }

  rt::Task<rt::Result<RadioState>> radio_state();

  // The adapter's scan. Starting while the watcher runs keeps it running.
  rt::Status start_watching();
  void stop_watching();
  // Listens until `address` is heard again, or until `deadline`: Windows
  // finds by its address only a device it has heard lately (or paired). The
  // watcher runs meanwhile, and stops after unless a scan needs it.
  rt::Task<bool> hear_again(std::uint64_t address, rt::Clock::time_point deadline);
  // Why Windows ended the scan since it was last started, told once: the
  // scanning games hear it instead of a list of what was heard until then.
  std::optional<rt::Error> take_scan_failure() { return std::exchange(scan_failure_, std::nullopt); }

  // Heard lately or linked, first heard first.
  std::vector<std::uint64_t> devices_around();
  std::optional<PeripheralProperties> properties(std::uint64_t address) const { return sightings_.properties(address); }
  std::optional<AddressType> address_type(std::uint64_t address) const { return sightings_.address_type(address); }

  // The link of the device at `address`, shared by every handle on it.
  std::shared_ptr<WinrtLink> link(std::uint64_t address);

 private:
  rt::Status start_watcher();
  void stop_watcher();
  void on_advertisement(const Advertisement& advertisement);
  void on_watcher_stopped(std::uint64_t generation, const std::optional<rt::Error>& why);
  bool in_use(std::uint64_t address) const;

  rt::Executor executor_;
  std::shared_ptr<WindowsBluetooth> windows_;
  WinrtTiming timing_;
  WatcherPtr watcher_;
  std::uint64_t watcher_generation_ = 0;  // changes with every start and stop
  std::optional<rt::Error> scan_failure_;
  bool scanning_ = false;  // the adapter's scan wants the watcher
  int listeners_ = 0;      // links waiting to hear their device again
  Sightings sightings_;
  std::map<std::uint64_t, std::weak_ptr<WinrtLink>> links_;
};

}  // namespace central::winrt
