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
// IGattReadResult2, behind GattReadResult.ProtocolError (Microsoft's API
// reference, UniversalApiContract 4): IID {a10f50a0-fb43-48af-baaa-638a5c6329fe}
// with get_ProtocolError its one method, as C++/WinRT's projection and an
// independent D projection, both generated from Windows' metadata, give it.
//
// IBluetoothLEDeviceStatics2, behind BluetoothLEDevice.FromBluetoothAddressAsync
// with an address type (Microsoft's API reference: its methods came with
// Windows 10 1511, 10.0.10586, UniversalApiContract 2): IID
// {5f12c06b-3bac-43e8-ad16-563271bd41c2}, seven methods at vtable slots 6 to
// 12 in the order below, as py-win32more's projection and an AutoHotkey
// projection, both generated from Windows' metadata, give them; a Kotlin
// projection calls FromBluetoothAddressWithBluetoothAddressTypeAsync at slot 12.
// tests/central/winrt/abi/hand_declared_test.cpp checks every slot used.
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

MIDL_INTERFACE("5f12c06b-3bac-43e8-ad16-563271bd41c2")
IBluetoothLEDeviceStatics2 : public IInspectable {
  virtual HRESULT STDMETHODCALLTYPE GetDeviceSelectorFromPairingState(boolean pairingState, HSTRING* selector) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDeviceSelectorFromConnectionStatus(BluetoothConnectionStatus status,
                                                                          HSTRING* selector) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDeviceSelectorFromDeviceName(HSTRING name, HSTRING* selector) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDeviceSelectorFromBluetoothAddress(UINT64 address, HSTRING* selector) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDeviceSelectorFromBluetoothAddressWithBluetoothAddressType(
      UINT64 address, BluetoothAddressType type, HSTRING* selector) = 0;
  // BluetoothLEAppearance*
  virtual HRESULT STDMETHODCALLTYPE GetDeviceSelectorFromAppearance(IInspectable* appearance, HSTRING* selector) = 0;
  virtual HRESULT STDMETHODCALLTYPE FromBluetoothAddressWithBluetoothAddressTypeAsync(
      UINT64 address, BluetoothAddressType type,
      ABI::Windows::Foundation::IAsyncOperation<BluetoothLEDevice*>** operation) = 0;
};

}  // namespace ABI::Windows::Devices::Bluetooth

__CRT_UUID_DECL(ABI::Windows::Devices::Bluetooth::IBluetoothLEDeviceStatics2, 0x5f12c06b, 0x3bac, 0x43e8, 0xad, 0x16,
                0x56, 0x32, 0x71, 0xbd, 0x41, 0xc2)

__CRT_UUID_DECL(ABI::Windows::Devices::Bluetooth::IBluetoothLEDevice3, 0xaee9e493, 0x44ac, 0x40dc, 0xaf, 0x33, 0xb2,
                0xc1, 0x3c, 0x01, 0xca, 0x46)

namespace ABI::Windows::Devices::Bluetooth::GenericAttributeProfile {

MIDL_INTERFACE("a10f50a0-fb43-48af-baaa-638a5c6329fe")
IGattReadResult2 : public IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_ProtocolError(ABI::Windows::Foundation::IReference<BYTE>** value) = 0;
};

}  // namespace ABI::Windows::Devices::Bluetooth::GenericAttributeProfile

__CRT_UUID_DECL(ABI::Windows::Devices::Bluetooth::GenericAttributeProfile::IGattReadResult2, 0xa10f50a0, 0xfb43,
                0x48af, 0xba, 0xaa, 0x63, 0x8a, 0x5c, 0x63, 0x29, 0xfe)
