// The WinRT interfaces declared by hand, against the IIDs and vtable slots
// that Windows' metadata gives them (the sources named in hand_declared.hpp).
// A method one slot off would call another method of Windows' object.

#include "central/winrt/abi/hand_declared.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

namespace {

namespace bt = ABI::Windows::Devices::Bluetooth;
namespace gatt = ABI::Windows::Devices::Bluetooth::GenericAttributeProfile;

// The vtable slot of a virtual method as g++ lays it out: under the Itanium
// C++ ABI a pointer to a virtual member holds 1 + the method's offset in bytes.
template <class Method>
std::ptrdiff_t slot_of(Method method) {
  struct Representation {
    std::ptrdiff_t pointer;
    std::ptrdiff_t adjustment;
  };
  static_assert(sizeof(Method) == sizeof(Representation));
  Representation representation{};
  std::memcpy(&representation, &method, sizeof representation);
  return (representation.pointer - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

GUID iid(const wchar_t* text) {
  GUID guid{};
  EXPECT_EQ(IIDFromString(text, &guid), S_OK) << "bad IID text";
  return guid;
}

TEST(HandDeclaredWinrt, MethodsSitAtTheSlotsWindowsGivesThem) {
  // IUnknown's three methods and IInspectable's three come first.
  EXPECT_EQ(slot_of(&bt::IBluetoothLEDeviceStatics2::GetDeviceSelectorFromPairingState), 6);
  EXPECT_EQ(slot_of(&bt::IBluetoothLEDeviceStatics2::GetDeviceSelectorFromAppearance), 11);
  EXPECT_EQ(slot_of(&bt::IBluetoothLEDeviceStatics2::FromBluetoothAddressWithBluetoothAddressTypeAsync), 12);
  EXPECT_EQ(slot_of(&bt::IBluetoothLEDevice3::GetGattServicesWithCacheModeAsync), 9);
  EXPECT_EQ(slot_of(&bt::IBluetoothLEDevice3::GetGattServicesForUuidWithCacheModeAsync), 11);
  EXPECT_EQ(slot_of(&gatt::IGattReadResult2::get_ProtocolError), 6);
}

TEST(HandDeclaredWinrt, IidsAreTheOnesWindowsGivesThem) {
  EXPECT_EQ(__uuidof(bt::IBluetoothLEDeviceStatics2), iid(L"{5f12c06b-3bac-43e8-ad16-563271bd41c2}"));
  EXPECT_EQ(__uuidof(bt::IBluetoothLEDevice3), iid(L"{aee9e493-44ac-40dc-af33-b2c13c01ca46}"));
  EXPECT_EQ(__uuidof(gatt::IGattReadResult2), iid(L"{a10f50a0-fb43-48af-baaa-638a5c6329fe}"));
}

}  // namespace
