#include "central/winrt/winrt_peripheral.hpp"

#include <algorithm>

#include "central/winrt/winrt_client.hpp"
#include "central/winrt/winrt_link.hpp"

namespace central::winrt {

WinrtPeripheral::WinrtPeripheral(std::shared_ptr<WinrtClient> client, std::shared_ptr<WinrtLink> link)
    : client_(std::move(client)), link_(std::move(link)) {}

WinrtPeripheral::~WinrtPeripheral() { let_go(); }

void WinrtPeripheral::let_go() {
  link_->close_streams(this);
  if (!using_link_) return;
  using_link_ = false;
  link_->leave();
}

rt::Task<rt::Result<std::optional<PeripheralProperties>>> WinrtPeripheral::properties() {
  co_return client_->properties(link_->address());
}

rt::Task<rt::Status> WinrtPeripheral::connect() {
  if (!using_link_) {
    using_link_ = true;
    link_->join();
  }
  auto opened = co_await link_->open();
  if (!opened) let_go();
  co_return opened;
}

rt::Task<rt::Status> WinrtPeripheral::discover_services() {
  auto found = co_await link_->discover();
  if (!found) co_return found;
  discovered_ = link_->characteristics();
  co_return rt::Status{};
}

std::vector<Characteristic> WinrtPeripheral::characteristics() const {
  std::vector<Characteristic> list;
  for (const auto& uuid : discovered_) list.push_back({uuid});
  return list;
}

bool WinrtPeripheral::discovered(const Uuid& characteristic) const {
  return std::find(discovered_.begin(), discovered_.end(), characteristic) != discovered_.end();
}

rt::Task<rt::Status> WinrtPeripheral::subscribe(Uuid characteristic) {
  if (!discovered(characteristic)) co_return rt::Error("characteristic " + characteristic.to_string() + " not found");
  co_return co_await link_->subscribe(characteristic);
}

rt::Task<rt::Result<NotificationStream>> WinrtPeripheral::notifications() {
  if (!link_->up()) co_return rt::Error("not connected");
  co_return link_->open_stream(this);
}

rt::Task<rt::Status> WinrtPeripheral::write_with_response(Uuid characteristic, std::vector<std::uint8_t> value) {
  if (!discovered(characteristic)) co_return rt::Error("characteristic " + characteristic.to_string() + " not found");
  co_return co_await link_->write(characteristic, std::move(value));
}

// Not yet through Windows: a trainer whose features and ranges cannot be
// read is taken as offering everything, as one that has none.
rt::Task<rt::Result<std::vector<std::uint8_t>>> WinrtPeripheral::read(Uuid characteristic) {
  co_return rt::Error("reading " + characteristic.to_string() + " is not supported on Windows yet");
}

rt::Task<rt::Result<bool>> WinrtPeripheral::is_connected() { co_return link_->up(); }

rt::Task<rt::Status> WinrtPeripheral::disconnect() {
  let_go();
  co_return rt::Status{};
}

}  // namespace central::winrt
