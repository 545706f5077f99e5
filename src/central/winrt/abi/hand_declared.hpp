#pragma once
// The WinRT interfaces the backend needs that mingw-w64's generated headers
// name without defining. Each one's IID and method order were checked against
// two independent public sources:
//   - Microsoft's API reference, learn.microsoft.com/uwp/api/
//     windows.devices.bluetooth.bluetoothledevice.getgattservicesasync (the
//     ABI names GetGattServicesAsync and GetGattServicesWithCacheModeAsync,
//     UniversalApiContract 4) and .getgattservicesforuuidasync;
//   - the projection py-win32more generates from Windows.Devices.Bluetooth's
//     metadata (Windows/Devices/Bluetooth/__init__.py): IID
//     {aee9e493-44ac-40dc-af33-b2c13c01ca46}, methods at vtable slots 6 to 11
//     in the order below.
// Only the methods the backend calls have exact parameter types; the others
// keep their slot with a parameter of the same size.
//
// One generated declaration is wrong rather than missing: IRadio::get_State
// takes a RadioState* (the same sources), where mingw-w64 has RadioState**;
// the thin layer passes a RadioState* through that slot.

#include "central/winrt/abi/generated_headers.hpp"

namespace ABI::Windows::Devices::Bluetooth {

MIDL_INTERFACE("aee9e493-44ac-40dc-af33-b2c13c01ca46")
IBluetoothLEDevice3 : public IInspectable {
  using ServicesOperation =
      ABI::Windows::Foundation::IAsyncOperation<GenericAttributeProfile::GattDeviceServicesResult*>;

  // DeviceAccessInformation**
  virtual HRESULT STDMETHODCALLTYPE get_DeviceAccessInformation(IInspectable** value) = 0;
  // IAsyncOperation<DeviceAccessStatus>**
  virtual HRESULT STDMETHODCALLTYPE RequestAccessAsync(IInspectable** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetGattServicesAsync(ServicesOperation** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetGattServicesWithCacheModeAsync(BluetoothCacheMode cacheMode,
                                                                      ServicesOperation** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetGattServicesForUuidAsync(GUID serviceUuid, ServicesOperation** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetGattServicesForUuidWithCacheModeAsync(GUID serviceUuid,
                                                                             BluetoothCacheMode cacheMode,
                                                                             ServicesOperation** operation) = 0;
};

}  // namespace ABI::Windows::Devices::Bluetooth

__CRT_UUID_DECL(ABI::Windows::Devices::Bluetooth::IBluetoothLEDevice3, 0xaee9e493, 0x44ac, 0x40dc, 0xaf, 0x33, 0xb2,
                0xc1, 0x3c, 0x01, 0xca, 0x46)
