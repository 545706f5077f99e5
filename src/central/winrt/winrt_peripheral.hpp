#pragma once
// One holder's handle on a Bluetooth LE device through Windows. Every listing
// gives handles of their own; the handles of one device share its link
// (WinrtLink), so a trainer that is also a power sensor keeps one link, and
// only the last holder to let go (disconnect, or dropping its handle) closes
// it. All streams end when Windows reports the link lost.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "central/central.hpp"

namespace central::winrt {

class WinrtClient;
class WinrtLink;

class WinrtPeripheral final : public Peripheral {
 public:
  WinrtPeripheral(std::shared_ptr<WinrtClient> client, std::shared_ptr<WinrtLink> link);
  ~WinrtPeripheral() override;
  WinrtPeripheral(const WinrtPeripheral&) = delete;
  WinrtPeripheral& operator=(const WinrtPeripheral&) = delete;

  rt::Task<rt::Result<std::optional<PeripheralProperties>>> properties() override;
  rt::Task<rt::Status> connect() override;
  rt::Task<rt::Status> discover_services() override;
  std::vector<Characteristic> characteristics() const override;
  rt::Task<rt::Status> subscribe(Uuid characteristic) override;
  rt::Task<rt::Result<NotificationStream>> notifications() override;
  rt::Task<rt::Status> write_with_response(Uuid characteristic, std::vector<std::uint8_t> value) override;
  rt::Task<rt::Result<std::vector<std::uint8_t>>> read(Uuid characteristic) override;
  rt::Task<rt::Result<bool>> is_connected() override;
  rt::Task<rt::Status> disconnect() override;

 private:
  bool discovered(const Uuid& characteristic) const;
  void let_go();

  std::shared_ptr<WinrtClient> client_;
  std::shared_ptr<WinrtLink> link_;
  std::vector<Uuid> discovered_;
  bool using_link_ = false;
};

}  // namespace central::winrt
