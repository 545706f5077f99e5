#include "central/winrt/winrt_adapter.hpp"

#include "central/winrt/winrt_client.hpp"
#include "central/winrt/winrt_peripheral.hpp"

namespace central::winrt {

WinrtAdapter::WinrtAdapter(std::shared_ptr<WinrtClient> client) : client_(std::move(client)) {}

rt::Task<rt::Status> WinrtAdapter::start_scan(std::vector<Uuid>) { co_return client_->start_watching(); }

rt::Task<rt::Status> WinrtAdapter::stop_scan() {
  client_->stop_watching();
  co_return rt::Status{};
}

rt::Task<rt::Result<std::vector<PeripheralPtr>>> WinrtAdapter::peripherals() {
  if (auto failure = client_->take_scan_failure()) co_return *failure;
  std::vector<PeripheralPtr> list;
  for (const auto address : client_->devices_around()) {
    list.push_back(std::make_shared<WinrtPeripheral>(client_, client_->link(address)));
  }
  co_return list;
}

}  // namespace central::winrt
