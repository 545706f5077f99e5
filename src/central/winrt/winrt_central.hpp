#pragma once
// The Bluetooth LE central of Windows, through the WinRT Bluetooth classes
// (behind WindowsBluetooth). It lists Windows' default adapter while its
// radio is on; an adapter that is off, or cannot do Bluetooth LE, is an
// error, and none at all an empty list.

#include <memory>

#include "central/central.hpp"
#include "central/winrt/winrt_client.hpp"

namespace central::winrt {

class WinrtAdapter;

class WinrtCentral final : public Central {
 public:
  WinrtCentral(rt::Executor ex, std::shared_ptr<WindowsBluetooth> windows, WinrtTiming timing = {});

  rt::Task<rt::Result<std::vector<AdapterPtr>>> adapters() override;

 private:
  std::shared_ptr<WinrtClient> client_;
  std::shared_ptr<WinrtAdapter> adapter_;
};

}  // namespace central::winrt
