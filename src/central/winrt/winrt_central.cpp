#include "central/winrt/winrt_central.hpp"

#include "central/winrt/outcome_text.hpp"
#include "central/winrt/winrt_adapter.hpp"

namespace central::winrt {

WinrtCentral::WinrtCentral(rt::Executor ex, std::shared_ptr<WindowsBluetooth> windows, WinrtTiming timing)
    : client_(std::make_shared<WinrtClient>(std::move(ex), std::move(windows), timing)),
      adapter_(std::make_shared<WinrtAdapter>(client_)) {}

rt::Task<rt::Result<std::vector<AdapterPtr>>> WinrtCentral::adapters() {
  auto radio = co_await client_->radio_state();
  if (!radio) co_return radio.error();
  std::vector<AdapterPtr> list;
  if (*radio == RadioState::absent) co_return list;
  if (auto problem = radio_problem(*radio)) co_return *problem;
  list.push_back(adapter_);
  co_return list;
}

}  // namespace central::winrt
