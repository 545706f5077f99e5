#pragma once
// Windows' own Bluetooth LE API behind WindowsBluetooth: the WinRT classes
// of Windows.Devices.Bluetooth, .Advertisement and .GenericAttributeProfile
// through their ABI. Built only on Windows.

#include <memory>

#include "central/winrt/windows_bluetooth.hpp"

namespace central::winrt::abi {

// Joins the calling thread to Windows' multithreaded apartment, once.
std::shared_ptr<WindowsBluetooth> windows_bluetooth();

}  // namespace central::winrt::abi
